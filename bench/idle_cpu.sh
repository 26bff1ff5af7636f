#!/usr/bin/env bash
# Idle cost of the splash: launcher.exe in a window on a private Xvfb display
# while its downloads crawl (the development server sends 1 byte a second),
# so that nothing but the animation and the idle workers runs. Prints the
# launcher's CPU time over the measuring window as a share of one core,
# three runs, next to the same measure for `sleep` (the floor of the method).
# Usage: bench/idle_cpu.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build=${1:-build}
seconds=${2:-10}
[ -x "$build/app/launcher.exe" ] || { echo "build first: bash scripts/build $build" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is needed (scripts/install-deps)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-idle-XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

display=:$((100 + RANDOM % 800))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
mkdir -p "$work/release/hall"
head -c 4000000 /dev/urandom >"$work/release/hall/big.pak"
start_dev_server "$build" "$work/release" "$work" --rate 1
pids+=("$server_pid")
"$build/tools/make-file-list" --base "$base" "$work/release" >/dev/null

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# CPU share of one core used by process $1 over $seconds, after 3 s warm-up.
measure() {
  local pid=$1 before after
  sleep 3
  before=$(ticks "$pid")
  sleep "$seconds"
  after=$(ticks "$pid")
  awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }'
}

shares=()
for run in 1 2 3; do
  inst="$work/install$run"
  mkdir -p "$inst/data"
  cp "$build/app/launcher.exe" "$inst/"
  printf '[设置]\r\n数量=1\r\n服务器_0=%supdate/hall/update.asp\r\n' "$base" |
    iconv -f UTF-8 -t CP936 >"$inst/update.hosts"
  printf '#!/bin/sh\n' >"$inst/varo.exe"; chmod +x "$inst/varo.exe"
  DISPLAY=$display "$inst/launcher.exe" >/dev/null 2>&1 &
  launcher=$!
  pids+=($launcher)
  shares+=("$(measure "$launcher")")
  kill "$launcher" 2>/dev/null || true
  wait "$launcher" 2>/dev/null || true
done
sleep 600 & floor=$!
pids+=($floor)
echo "launcher.exe CPU while the splash animates and downloads stall (% of one core):" \
  "${shares[*]}"
echo "sleep, measured the same way (% of one core): $(measure $floor)"
