#!/usr/bin/env bash
# Whole-update benchmark on loopback: launcher.exe (headless) installs a
# release from stock nginx, against curl --parallel --parallel-max 8 fetching
# the same files from the same server, in alternating rounds of the same
# run. The launcher's time runs from its start to the last file written,
# less its fixed 0.5 s start delay. Prints three runs of each, the medians
# and their ratio, and the launcher's peak resident memory (/usr/bin/time,
# Debian's package time).
# Usage: bench/whole_update.sh [BUILD_DIR] [SMALL_FILES] [LARGE_FILES]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build=${1:-build}
small=${2:-2000}
large=${3:-20}
[ -x "$build/app/launcher.exe" ] || { echo "build first: bash scripts/build $build" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-bench-XXXXXX")
nginx_pid=""
trap '[ -n "$nginx_pid" ] && kill $nginx_pid 2>/dev/null; rm -rf "$work"' EXIT
make_release "$work/root" "$small" "$large" "$work/list"
start_nginx "$work" "$work/root"
base="http://127.0.0.1:$nginx_port/"
"$build/tools/make-file-list" --base "$base" "$work/root" >/dev/null

echo "== $small x 16 KB + $large x 8 MB from nginx on loopback"
compare_with_curl "$build/app/launcher.exe" "$base" "$work" $((small + large)) "$work/list"
echo "launcher peak RSS (KB): $(tr '\n' ' ' <"$work/rss")"
