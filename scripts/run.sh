#!/usr/bin/env bash
# Installs what is needed, builds Nubo and runs it. Without a display it runs headless and
# prints how to open its page.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -z "${DISPLAY:-}" ]; then
  echo "No display found: starting Nubo headless."
  build/nubo --headless &
  pid=$!
  trap 'kill $pid 2>/dev/null' INT TERM
  for _ in $(seq 1 100); do
    if url=$(build/nubo --ui-url 2>/dev/null); then break; fi
    kill -0 $pid 2>/dev/null || exit 1
    sleep 0.1
  done
  echo "Open Nubo's page in a browser on this machine: ${url:-(run build/nubo --ui-url)}"
  wait $pid
else
  exec build/nubo
fi
