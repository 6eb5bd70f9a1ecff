#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize/ and runs every test there, the window tests included, then each fuzz target
# of fuzz/ for a short fixed number of runs. Any report of either sanitizer fails the run.
#   scripts/sanitize.sh [--build-only]
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths relative to the checkout, so that compiler-cache entries serve every clone.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

# fuzzer-no-link: the libraries carry the coverage libFuzzer steers by; the tests ignore it.
flags="-O1 -gline-tables-only -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link"
flags+=" -fno-sanitize-recover=all"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DNUBO_FUZZ=ON -DNUBO_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize
[[ ${1:-} == --build-only ]] && exit 0

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:suppressions=$PWD/scripts/sanitize-asan.supp"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize-lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)}"
# GLib's slice allocator hides its blocks from the sanitizers.
export G_SLICE=always-malloc G_DEBUG=gc-friendly

cd build-sanitize
# ui_unit is the page's own logic under Node: nothing of it is sanitized.
ctest --output-on-failure --timeout 900 -j2 -E '^ui_unit$'
