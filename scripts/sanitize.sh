#!/usr/bin/env bash
# Builds Nubo, its tests and the fuzz targets of fuzz/ with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/ and runs every test there, the window tests
# included, and each fuzz target for a short bounded run over its corpus. Any report of either
# sanitizer fails the run.
#   scripts/sanitize.sh                          build everything, run every test
#   scripts/sanitize.sh --build-only [TARGET...]  build only (only those targets when named)
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths relative to the checkout, so that compiler-cache entries serve every clone.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

# The page is the same whatever the compiler: embed the one build/ made from these sources
# when it is there and current, instead of running Vite again.
page_dist=
if [ -f build/ui_dist/index.html ] && [ -f build/generated/bridge/page_env.txt ]; then
  want_env=build-sanitize/generated/bridge/page_env.txt
  if cmp -s build/generated/bridge/page_env.txt \
       <(if [ -f "$want_env" ]; then cat "$want_env"; else echo "VITE_ANNOUNCEMENT_HOST="; fi) &&
     [ -z "$(find ui/src ui/public ui/index.html ui/package.json ui/package-lock.json \
               ui/vite.config.ts ui/tsconfig.json -newer build/ui_dist/index.html 2>/dev/null | head -1)" ]; then
    page_dist=$PWD/build/ui_dist
  fi
fi

# fuzzer-no-link: the libraries carry the coverage libFuzzer steers by; the tests ignore it.
flags="-O1 -gline-tables-only -fno-omit-frame-pointer -fsanitize=address,undefined,fuzzer-no-link"
flags+=" -fno-sanitize-recover=all"
# The checkout's path mapped away in the debug information, so the compiler cache does not key
# its entries on it and a clone elsewhere reuses them.
flags+=" -fdebug-prefix-map=$PWD=."
# No benchmarks and no packaging: only what the tests run.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DNUBO_FUZZ=ON -DNUBO_BUILD_BENCH=OFF -DNUBO_PAGE_DIST="$page_dist" >/dev/null
if [[ ${1:-} == --build-only ]]; then
  shift
  targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  exec cmake --build build-sanitize "${targets[@]}"
fi
build_start=$SECONDS
cmake --build build-sanitize
echo "== sanitize.sh: the build took $((SECONDS - build_start)) s"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:suppressions=$PWD/scripts/sanitize-asan.supp"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize-lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)}"
# GLib's slice allocator hides its blocks from the sanitizers.
export G_SLICE=always-malloc G_DEBUG=gc-friendly

cd build-sanitize
# ui_unit is the page's own logic under Node: nothing of it is sanitized.
ctest --output-on-failure --timeout 900 -j2 -E '^ui_unit$'
