#!/usr/bin/env bash
# Whole-download benchmark: N small files and a few large ones fetched from a
# loopback server through the download manager (bench/download_bench), and
# the same files fetched by curl --parallel --parallel-max 8 from the same
# server in the same run. Prints both times and their ratio.
# Usage: bench/whole_download.sh [BUILD_DIR] [SMALL_FILES] [LARGE_FILES]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build=${1:-build}
small=${2:-200}
large=${3:-4}
[ -x "$build/bench/download_bench" ] || { echo "build first: bash scripts/build $build" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-bench-XXXXXX")
server_pid=""
trap '[ -n "$server_pid" ] && kill $server_pid 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/root/small" "$work/root/large"
: >"$work/list"
for i in $(seq 1 "$small"); do
  head -c 20000 /dev/urandom >"$work/root/small/f$i.bin"; echo "small/f$i.bin" >>"$work/list"
done
for i in $(seq 1 "$large"); do
  head -c 8000000 /dev/urandom >"$work/root/large/f$i.bin"; echo "large/f$i.bin" >>"$work/list"
done

start_dev_server "$build" "$work/root" "$work"

echo "== download manager: $small x 20 KB + $large x 8 MB"
LAUNCHER_BENCH_BASE=$base LAUNCHER_BENCH_LIST=$work/list \
  "$build/bench/download_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  2>/dev/null | tee "$work/ours.txt"
ours=$(awk '/_median/ {print $2; exit}' "$work/ours.txt")

curl_reference "$base" "$work/list" "$work"
awk -v a="$ours" -v b="$curl_median" 'BEGIN { printf "ratio download manager / curl (median): %.2f\n", a / b }'
