# Pieces the benchmark scripts share; sourced, not run.

# Starts dev-update-server from build "$1" on release folder "$2", writing its
# port to "$3"/port; extra options follow. Sets server_pid and base (the
# address with a trailing '/').
start_dev_server() {
  local build=$1 root=$2 work=$3
  shift 3
  "$build/tools/dev-update-server" --root "$root" --port-file "$work/port" \
    --upload-dir "$work/uploads" "$@" >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  base="http://127.0.0.1:$(cat "$work/port")/"
}

# The reference: curl --parallel --parallel-max 8 fetching every path listed
# in file "$2" (one per line, relative to address "$1") into "$3"/curl,
# three times. Prints the runs and sets curl_median (ms).
curl_reference() {
  local base=$1 list=$2 work=$3 times=() start end f
  echo "== curl --parallel --parallel-max 8, same files, same server"
  for _ in 1 2 3; do
    rm -rf "$work/curl"; mkdir -p "$work/curl"
    while read -r f; do
      printf 'url = "%s%s"\noutput = "%s/curl/%s"\n' "$base" "$f" "$work" "${f//\//_}"
    done <"$list" >"$work/curl.cfg"
    start=$(date +%s%N)
    curl -s -S --no-progress-meter --parallel --parallel-max 8 -K "$work/curl.cfg"
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
  done
  curl_median=$(median_of "${times[@]}")
  echo "curl runs (ms): ${times[*]}; median $curl_median"
}

# The median of three numbers.
median_of() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
