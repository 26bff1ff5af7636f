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

# Fills folder "$1" with "$2" files of 16 KB under small/ and "$3" of 8 MB
# under large/ (random bytes), and writes their paths, one per line relative
# to "$1", to "$4".
make_release() {
  local root=$1 small=$2 large=$3 list=$4 i
  mkdir -p "$root/small" "$root/large"
  for i in $(seq 1 "$small"); do head -c 16384 /dev/urandom >"$root/small/f$i.bin"; done
  for i in $(seq 1 "$large"); do head -c 8388608 /dev/urandom >"$root/large/f$i.bin"; done
  (cd "$root" && find small large -type f -name "f*.bin") >"$list"
  # Written back now, not during the first measured run.
  sync
}

# Starts stock nginx as one foreground process serving folder "$2" on a free
# loopback port, with its files under "$1"/nginx. With a certificate and key
# ("$3", "$4") it also serves https (HTTP/1.1) on a second port. Sets
# nginx_pid, nginx_port and nginx_tls_port.
start_nginx() {
  local work=$1 root=$2 cert=${3:-} key=${4:-} attempt tls_server
  command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] ||
    { echo "nginx is needed (scripts/install-deps)" >&2; return 1; }
  mkdir -p "$work/nginx"
  nginx_pid=""
  for attempt in 1 2 3 4 5; do
    nginx_port=$((20000 + RANDOM % 30000))
    nginx_tls_port=$((nginx_port + 1))
    nginx_h2_port=$((nginx_port + 2))
    tls_server=""
    [ -n "$cert" ] && tls_server="server { listen 127.0.0.1:$nginx_tls_port ssl; ssl_certificate $cert; ssl_certificate_key $key; root $root; }
  server { listen 127.0.0.1:$nginx_h2_port ssl http2; ssl_certificate $cert; ssl_certificate_key $key; root $root; }"
    cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 512; }
http {
  access_log ${NGINX_ACCESS_LOG:-off};
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$nginx_port; root $root; }
  $tls_server
}
CONF
    /usr/sbin/nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
    nginx_pid=$!
    for _ in $(seq 1 50); do
      curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$nginx_pid" 2>/dev/null && return 0
    nginx_pid=""
  done
  echo "nginx did not start" >&2
  return 1
}

# Writes the update.hosts of a release at address "$1" to "$2".
write_hosts() {
  printf '[设置]\r\n数量=1\r\n服务器_0=%supdate.files\r\n报表地址=%sreport?c=%%d\r\n反馈地址=%sfeedback\r\n' \
    "$1" "$1" "$1" | iconv -f UTF-8 -t CP936 >"$2"
}

# One first installation by launcher program "$1" (copied in as
# launcher.exe) from address "$2" in a new folder under "$3"; "$4" is the
# number of files it must install. Prints the milliseconds from its start to
# the last file written, less its fixed 0.5 s start delay, and appends its
# peak resident memory (KB) to "$3"/rss. The folder is left in place: removed
# at once, the file system's clean-up of thousands of files would weigh on
# the next run.
launcher_run() {
  local exe=$1 base=$2 work=$3 files=$4 inst start last count
  inst=$(mktemp -d "$work/install-XXXXXX")
  mkdir -p "$inst/data"
  cp "$exe" "$inst/launcher.exe"
  write_hosts "$base" "$inst/update.hosts"
  printf '#!/bin/sh\n' >"$inst/varo.exe"; chmod +x "$inst/varo.exe"
  start=$(date +%s%N)
  (unset DISPLAY; /usr/bin/time -f '%M' -a -o "$work/rss" "$inst/launcher.exe" >/dev/null 2>&1) || true
  last=$(find "$inst" -type f -name "f*.bin" -printf '%T@\n' | sort -n | tail -1)
  count=$(find "$inst" -type f -name "f*.bin" | wc -l)
  [ "$count" -eq "$files" ] || { echo "the launcher installed $count of $files files" >&2; return 1; }
  awk -v l="$last" -v s="$start" 'BEGIN { printf "%d\n", (l * 1e9 - s) / 1e6 - 500 }'
}

# One run of curl --parallel --parallel-max 8 fetching every path of list
# "$2" from address "$1" into a new folder under "$3"; further arguments go
# to curl. Prints the milliseconds it took.
curl_run() {
  local base=$1 list=$2 work=$3 out start end f
  shift 3
  out=$(mktemp -d "$work/curl-XXXXXX")
  while read -r f; do
    printf 'url = "%s%s"\noutput = "%s/%s"\n' "$base" "$f" "$out" "${f//\//_}"
  done <"$list" >"$out.cfg"
  start=$(date +%s%N)
  curl -s -S --no-progress-meter --parallel --parallel-max 8 "$@" -K "$out.cfg"
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

# Three rounds, each one launcher run ("$1" program, "$2" address, "$3"
# work folder, "$4" files, "$5" file list) then one curl run (further
# arguments go to curl), so that both meet the same moods of a shared
# machine, after one round that is not counted (it warms the server's and
# the system's caches for both). Prints the runs, the medians and their
# ratio.
compare_with_curl() {
  local exe=$1 base=$2 work=$3 files=$4 list=$5 ours=() theirs=() round
  shift 5
  launcher_run "$exe" "$base" "$work" "$files" >/dev/null
  curl_run "$base" "$list" "$work" "$@" >/dev/null
  : >"$work/rss"
  for round in 1 2 3; do
    ours+=("$(launcher_run "$exe" "$base" "$work" "$files")")
    theirs+=("$(curl_run "$base" "$list" "$work" "$@")")
  done
  local a b
  a=$(median_of "${ours[@]}")
  b=$(median_of "${theirs[@]}")
  echo "launcher runs (ms, less the 0.5 s start delay): ${ours[*]}; median $a"
  echo "curl runs (ms): ${theirs[*]}; median $b"
  awk -v a="$a" -v b="$b" 'BEGIN { printf "ratio launcher / curl (medians): %.2f\n", a / b }'
}
