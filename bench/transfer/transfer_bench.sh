#!/usr/bin/env bash
# Transfer server against nginx (downloads, small requests) and dd (upload), on 127.0.0.1 only.
# Figures: 1 GiB download with curl, a 100 MiB range, wrk -t2 -c64 -d10s on a 4 KiB file, a
# 1 GiB upload through /upload_chunk in 2 MiB chunks against dd conv=fdatasync, and the core's
# memory during the upload above its idle figure.
set -euo pipefail
NUBO_BIN=${NUBO_BIN:-$(dirname "$0")/../../build/nubo}
UPLOAD_CLIENT=${UPLOAD_CLIENT:-$(dirname "$0")/../../build/bench/transfer/transfer_upload_client}
for tool in nginx wrk curl dd python3; do
  command -v "$tool" >/dev/null || { echo "bench_transfer needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nubo-transfer-bench.XXXXXX")
nubo_pid=""; nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [ -n "$nubo_pid" ] && kill "$nubo_pid" 2>/dev/null && wait "$nubo_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }
best_of_3() {  # prints the highest bytes/s of three curl runs of "$@"
  local best=0 v
  for _ in 1 2 3; do
    v=$(curl -s -o /dev/null -w '%{speed_download}' --noproxy '*' "$@")
    best=$(python3 -c "print(max($best, $v))")
  done
  echo "$best"
}
mib_s() { python3 -c "print('%.0f' % ($1 / 1048576))"; }

mkdir -p "$work"/{home,data,run,www,inbox,nginx}
chmod 700 "$work/run"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run
unset DISPLAY WAYLAND_DISPLAY

echo "Preparing a 1 GiB file and a 4 KiB file..."
dd if=/dev/urandom of="$work/www/big.bin" bs=16M count=64 status=none
head -c 4096 /dev/urandom > "$work/www/small.bin"

"$NUBO_BIN" --headless >"$work/nubo.log" 2>&1 &
nubo_pid=$!
for _ in $(seq 1 400); do
  "$NUBO_BIN" --ui-url >/dev/null 2>&1 && break
  sleep 0.05
done
call() { "$NUBO_BIN" call "$@"; }
call save_setting "{\"key\":\"file_transfer_path\",\"value\":\"$work/inbox\"}" >/dev/null
port=$(call toggle_file_server '{"enabled":true,"port":0}' | tr -d '"')
key=$(call get_transfer_address | tr -d '"' | sed 's/.*key=//')
big_link=$(call get_download_url "{\"filePath\":\"$work/www/big.bin\"}" | tr -d '"')
small_link=$(call get_download_url "{\"filePath\":\"$work/www/small.bin\"}" | tr -d '"')
ours="http://127.0.0.1:$port"

nginx_port=$(free_port)
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root;"
cat > "$work/nginx/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 1 200); do
  curl -s -o /dev/null --noproxy '*' "http://127.0.0.1:$nginx_port/small.bin" && break
  sleep 0.05
done
theirs="http://127.0.0.1:$nginx_port"

echo
echo "== Download of 1 GiB with curl (best of 3) =="
ours_dl=$(best_of_3 "$ours$big_link")
nginx_dl=$(best_of_3 "$theirs/big.bin")
echo "nubo:  $(mib_s "$ours_dl") MiB/s"
echo "nginx: $(mib_s "$nginx_dl") MiB/s"
echo "ratio nubo/nginx: $(ratio "$ours_dl" "$nginx_dl")  (target >= 0.8)"

echo
echo "== Range of 100 MiB with curl (best of 3) =="
ours_rg=$(best_of_3 -r 104857600-209715199 "$ours$big_link")
nginx_rg=$(best_of_3 -r 104857600-209715199 "$theirs/big.bin")
echo "nubo:  $(mib_s "$ours_rg") MiB/s"
echo "nginx: $(mib_s "$nginx_rg") MiB/s"
echo "ratio nubo/nginx: $(ratio "$ours_rg" "$nginx_rg")"

echo
echo "== wrk -t2 -c64 -d10s on a 4 KiB download =="
ours_rps=$(wrk -t2 -c64 -d10s "$ours$small_link" | awk '/Requests\/sec/ {print $2}')
nginx_rps=$(wrk -t2 -c64 -d10s "$theirs/small.bin" | awk '/Requests\/sec/ {print $2}')
echo "nubo:  $ours_rps requests/s"
echo "nginx: $nginx_rps requests/s"
echo "ratio nubo/nginx: $(ratio "$ours_rps" "$nginx_rps")  (target >= 0.5)"

echo
echo "== Upload of 1 GiB through /upload_chunk (2 MiB chunks) against dd conv=fdatasync =="
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$nubo_pid/status"; }
idle_rss=$(rss_kib)
: > "$work/rss.txt"
( for _ in $(seq 1 6000); do  # at most 10 minutes of samples; ends with the upload
    [ -f "$work/upload.done" ] && break
    rss_kib >> "$work/rss.txt"; sleep 0.1
  done ) &
sampler=$!
sync
upload_s=$("$UPLOAD_CLIENT" 127.0.0.1 "$port" "$key" "$work/www/big.bin")
touch "$work/upload.done"
wait "$sampler"
peak_rss=$(sort -n "$work/rss.txt" | tail -1)
received=$(find "$work/inbox" -name '*_big.bin' -printf '%s\n')
[ "$received" = 1073741824 ] || { echo "upload did not land whole ($received bytes)" >&2; exit 1; }
rm -f "$work"/inbox/*
sync
dd_start=$(date +%s.%N)
dd if="$work/www/big.bin" of="$work/dd.out" bs=2M conv=fdatasync status=none
dd_s=$(python3 -c "import time; print('%.3f' % (time.time() - $dd_start))")
rm -f "$work/dd.out"
echo "nubo upload: ${upload_s} s ($(python3 -c "print('%.0f' % (1024 / $upload_s))") MiB/s)"
echo "dd:          ${dd_s} s ($(python3 -c "print('%.0f' % (1024 / $dd_s))") MiB/s)"
echo "ratio nubo/dd (speed): $(ratio "$dd_s" "$upload_s")  (target >= 0.5)"
echo "core memory: idle $((idle_rss / 1024)) MiB, peak during upload $((peak_rss / 1024)) MiB, above idle $(((peak_rss - idle_rss) / 1024)) MiB  (target < 64)"
