#!/usr/bin/env bash
# Patch benchmark: a pack of SIZE_MIB (default 1024) MiB installed, and a
# new version of it with scattered edits (half overwritten in place, half
# inserted) published on stock nginx with make-file-list's chunk map. The
# launcher (headless) updates it; nginx's access log tells every byte it
# sent in that run (list, map and ranges), given as a share of the pack.
# Two cases: 100 edits of 100 KiB and 1000 edits of 10 KiB. Also prints the
# map's share of the pack, the launcher's CPU time per GiB of the pack (its
# whole run: the check of the old file, the map, the scan, the copy, the
# verification) and its peak resident memory.
# Usage: bench/patch_update.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build=${1:-build}
size_mib=${2:-1024}
for program in app/launcher.exe tools/make-file-list; do
  [ -x "$build/$program" ] || { echo "build first: bash scripts/build $build" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-patch-XXXXXX")
nginx_pid=""
trap '[ -n "$nginx_pid" ] && kill $nginx_pid 2>/dev/null; rm -rf "$work"' EXIT

# The first version: random bytes; the second: edits at random places.
python3 - "$work/v1.pak" "$size_mib" <<'PY'
import os, sys
with open(sys.argv[1], "wb") as out:
    for _ in range(int(sys.argv[2])):
        out.write(os.urandom(1 << 20))
PY
edit_version() {  # edit_version OLD NEW COUNT EDIT_BYTES
  python3 - "$@" <<'PY'
import os, random, sys
old, new, count, edit = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
size = os.path.getsize(old)
random.seed(count)
places = sorted(random.sample(range(0, size - edit, edit * 2), count))
with open(old, "rb") as src, open(new, "wb") as out:
    at = 0
    for i, place in enumerate(places):
        out.write(src.read(place - at)); at = place
        out.write(os.urandom(edit))
        if i % 2 == 0:  # overwritten in place
            src.seek(edit, 1); at += edit
    while True:
        block = src.read(1 << 20)
        if not block: break
        out.write(block)
PY
}

export NGINX_ACCESS_LOG="$work/access.log"
mkdir -p "$work/root/hall"
start_nginx "$work" "$work/root"
base="http://127.0.0.1:$nginx_port/"
pack=$((size_mib * 1024 * 1024))
echo "== a pack of $size_mib MiB on nginx on loopback, the launcher holding the version before"
for case in "100 102400" "1000 10240"; do
  set -- $case
  edit_version "$work/v1.pak" "$work/root/hall/pack.pak" "$1" "$2"
  rm -rf "$work/root/update.maps"
  "$build/tools/make-file-list" --base "$base" "$work/root" >/dev/null
  map=$(find "$work/root/update.maps" -type f -printf '%s\n')
  inst="$work/install"
  rm -rf "$inst"; mkdir -p "$inst/data" "$inst/hall"
  cp "$work/v1.pak" "$inst/hall/pack.pak"
  printf '2' >"$inst/data/install.ins"
  cp "$build/app/launcher.exe" "$inst/launcher.exe"
  write_hosts "$base" "$inst/update.hosts"
  printf '#!/bin/sh\n' >"$inst/varo.exe"; chmod +x "$inst/varo.exe"
  sync; sleep 2
  : >"$work/access.log"
  (unset DISPLAY; /usr/bin/time -f '%U %S %M' -o "$work/time" "$inst/launcher.exe" >/dev/null 2>&1) || true
  cmp -s "$inst/hall/pack.pak" "$work/root/hall/pack.pak" || { echo "the pack was not updated" >&2; exit 1; }
  # The default log format: the body's bytes are the tenth field.
  sent=$(awk '{ s += $10 } END { print s + 0 }' "$work/access.log")
  ranges=$(grep -c '" 206 ' "$work/access.log" || true)
  read -r user sys rss <"$work/time"
  awk -v n="$1" -v e="$2" -v sent="$sent" -v pack="$pack" -v map="$map" -v r="$ranges" \
      -v cpu="$user" -v cpusys="$sys" -v rss="$rss" -v mib="$size_mib" 'BEGIN {
    printf "%d edits of %d KiB: nginx sent %d bytes in %d ranges and list and map = %.2f %% of the pack; map %.3f %% of the pack; launcher CPU %.2f s per GiB; peak RSS %.1f MB\n",
      n, e / 1024, sent, r, 100 * sent / pack, 100 * map / pack, (cpu + cpusys) * 1024 / mib, rss / 1024 }'
done
