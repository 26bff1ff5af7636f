#!/usr/bin/env bash
# Whole-update benchmark over a player's link: the launcher installs a
# release from stock nginx through bench's latency proxy (a loopback relay
# that adds a round trip of RTT_MS to every exchange and one to every new
# connection), over http, over https and over https from a server offering
# HTTP/2, against curl --parallel --parallel-max 8 (--http1.1 over https;
# --http2 --parallel-max 100 against the HTTP/2 server) fetching the same
# files through the same proxy, in alternating rounds of the same run.
# SCHEMES="h2" runs one of them. The certificate is made
# here; the launcher trusts it through trusting-launcher, launcher.exe with
# that one test hook. Prints three runs of each, the medians and ratios.
# Usage: bench/proxied_update.sh [BUILD_DIR] [SMALL_FILES] [LARGE_FILES] [RTT_MS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
build=${1:-build}
small=${2:-500}
large=${3:-2}
rtt=${4:-40}
for program in bench/trusting-launcher bench/latency_proxy tools/make-file-list; do
  [ -x "$build/$program" ] || { echo "build first: bash scripts/build $build" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-bench-XXXXXX")
nginx_pid=""
proxies=()
cleanup() {
  for p in "${proxies[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

make_release "$work/root" "$small" "$large" "$work/list"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
start_nginx "$work" "$work/root" "$work/cert.pem" "$work/key.pem"

# Starts a proxy to loopback port "$1"; sets proxy_port.
start_proxy() {
  local portFile
  portFile=$(mktemp "$work/proxy-port-XXXXXX")
  rm -f "$portFile"
  "$build/bench/latency_proxy" --listen-port-file "$portFile" --upstream "127.0.0.1:$1" \
    --rtt-ms "$rtt" &
  proxies+=($!)
  for _ in $(seq 1 50); do [ -s "$portFile" ] && break; sleep 0.1; done
  proxy_port=$(cat "$portFile")
}

export LAUNCHER_BENCH_CERTIFICATES=$work/cert.pem
# http: HTTP/1.1 to both; https: HTTP/1.1 over TLS; h2: a server that offers
# HTTP/2 by ALPN, against curl multiplexing up to 100 transfers on it.
for scheme in ${SCHEMES:-http https h2}; do
  case $scheme in
    http) start_proxy "$nginx_port"; base="http://127.0.0.1:$proxy_port/"
      curl_args=() ;;
    https) start_proxy "$nginx_tls_port"; base="https://127.0.0.1:$proxy_port/"
      curl_args=(--http1.1 --cacert "$work/cert.pem") ;;
    h2) start_proxy "$nginx_h2_port"; base="https://127.0.0.1:$proxy_port/"
      curl_args=(--http2 --parallel-max 100 --cacert "$work/cert.pem") ;;
  esac
  "$build/tools/make-file-list" --base "$base" "$work/root" >/dev/null
  echo "== $small x 16 KB + $large x 8 MB from nginx over $scheme through a $rtt ms round trip (curl: --parallel --parallel-max 8 ${curl_args[*]})"
  compare_with_curl "$build/bench/trusting-launcher" "$base" "$work" $((small + large)) \
    "$work/list" "${curl_args[@]}"
done
echo "launcher peak RSS (KB): $(tr '\n' ' ' <"$work/rss")"
