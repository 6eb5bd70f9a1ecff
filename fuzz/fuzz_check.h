#pragma once
#include <cstdio>
#include <cstdlib>

// An invariant of a parser that the fuzzer found broken: say which one and stop, so that
// libFuzzer keeps the input that did it.
#define FUZZ_CHECK(condition)                                                     \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, \
                   #condition);                                                   \
      std::abort();                                                               \
    }                                                                             \
  } while (0)
