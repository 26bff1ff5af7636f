#!/usr/bin/env bash
# Whole-update benchmark: launcher.exe (headless) installs a release from
# stock nginx on loopback, against curl --parallel --parallel-max 8 fetching
# the same files from the same server in the same run. The launcher's time
# runs from its start to the last file written, less its fixed 0.5 s start
# delay. Prints three runs of each, the medians and their ratio, and the
# launcher's peak resident memory (/usr/bin/time, Debian's package time).
# Usage: bench/whole_update.sh [BUILD_DIR] [SMALL_FILES] [LARGE_FILES]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build=${1:-build}
small=${2:-2000}
large=${3:-20}
[ -x "$build/app/launcher.exe" ] || { echo "build first: bash scripts/build $build" >&2; exit 1; }
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "nginx is needed (scripts/install-deps)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-bench-XXXXXX")
nginx_pid=""
trap '[ -n "$nginx_pid" ] && kill $nginx_pid 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/root/small" "$work/root/large" "$work/nginx"
for i in $(seq 1 "$small"); do head -c 16384 /dev/urandom >"$work/root/small/f$i.bin"; done
for i in $(seq 1 "$large"); do head -c 8388608 /dev/urandom >"$work/root/large/f$i.bin"; done

# nginx in the foreground as one process, on a free port.
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 30000))
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $work/root; }
}
CONF
  /usr/sbin/nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  nginx_pid=$!
  for _ in $(seq 1 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    kill -0 $nginx_pid 2>/dev/null || break
    sleep 0.1
  done
  kill -0 $nginx_pid 2>/dev/null && break
  nginx_pid=""
done
[ -n "$nginx_pid" ] || { echo "nginx did not start" >&2; exit 1; }
base="http://127.0.0.1:$port/"
"$build/tools/make-file-list" --base "$base" "$work/root" >/dev/null

hosts() {
  printf '[设置]\r\n数量=1\r\n服务器_0=%supdate.files\r\n报表地址=%sreport?c=%%d\r\n反馈地址=%sfeedback\r\n' \
    "$base" "$base" "$base" | iconv -f UTF-8 -t CP936
}

echo "== launcher.exe: $small x 16 KB + $large x 8 MB from nginx"
ours=()
for run in 1 2 3; do
  inst="$work/install$run"
  mkdir -p "$inst/data"
  cp "$build/app/launcher.exe" "$inst/"
  hosts >"$inst/update.hosts"
  printf '#!/bin/sh\n' >"$inst/varo.exe"; chmod +x "$inst/varo.exe"
  start=$(date +%s%N)
  (unset DISPLAY; /usr/bin/time -f '%M' -o "$work/rss$run" "$inst/launcher.exe" >/dev/null 2>&1) || true
  last=$(find "$inst" -type f -name "f*.bin" -printf '%T@\n' | sort -n | tail -1)
  count=$(find "$inst" -type f -name "f*.bin" | wc -l)
  [ "$count" -eq $((small + large)) ] || { echo "run $run installed $count files" >&2; exit 1; }
  ours+=($(awk -v l="$last" -v s="$start" 'BEGIN { printf "%d", (l * 1e9 - s) / 1e6 - 500 }'))
  rm -rf "$inst"
done
ours_median=$(median_of "${ours[@]}")
echo "launcher runs (ms, less the 0.5 s start delay): ${ours[*]}; median $ours_median"
echo "launcher peak RSS (KB): $(cat "$work"/rss1 "$work"/rss2 "$work"/rss3 | tr '\n' ' ')"

(cd "$work/root" && find small large -type f -name "f*.bin") >"$work/list"
curl_reference "$base" "$work/list" "$work"
awk -v a="$ours_median" -v b="$curl_median" 'BEGIN { printf "ratio launcher.exe / curl (median): %.2f\n", a / b }'
