#!/usr/bin/env bash
# Configures and builds Nubo into build/ (Release with debug info).
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths relative to the checkout, so that compiler-cache entries serve every clone.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build
