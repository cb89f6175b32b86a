#!/usr/bin/env bash
# bench/cache BUILD_DIR [seconds]: requests per second of a 16 KiB page with wrk and 64 keep-alive
# connections, read from a local nginx directly and through Qorvane's HTTP proxy with the web
# cache on (the page is fetched once first, so every measured request is a cache hit). Prints
# both figures, then "cache/direct: R" as its last line.
set -eu
build=${1:?usage: bench/cache.sh BUILD_DIR [seconds]}
seconds=${2:-8}
bin="$build/bin/qorvane"
connections=64
threads=4

for tool in wrk nginx curl; do
    command -v "$tool" >/dev/null || { echo "bench/cache: $tool is not installed" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "bench/cache: $bin is not built" >&2; exit 1; }

work=$(mktemp -d /tmp/qorvane-bench-cache-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_port() {
    for _ in $(seq 1 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    echo "bench/cache: nothing listens on port $1" >&2
    exit 1
}

origin_port=$(free_port)
proxy_port=$(free_port)

# The origin: nginx serving a 16 KiB page, keep-alive without a request limit.
mkdir -p "$work/www" "$work/nginx"
chmod 755 "$work" "$work/www"  # nginx workers run as another user
head -c 16384 /dev/zero | tr '\0' 'x' > "$work/www/page.html"
cat > "$work/nginx/nginx.conf" <<EOF
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_requests 100000000;
    keepalive_timeout 300s;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$origin_port;
        root $work/www;
    }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -e "$work/nginx/error.log" &
pids+=($!)

# Qorvane with only its HTTP proxy and the web cache, everybody admitted, request log off.
mkdir -p "$work/qorvane"
cat > "$work/qorvane/Qorvane.ini" <<EOF
[System]
StartHttp=1
WebCached=1
StartSocks=0
StartFTP=0
StartTelnet=0
StartNews=0
StartMail=0
StartDNS=-1
StartMap=0
StartAdmin=0
AutoDetect=0
LocalIP=127.0.0.1
DisableExternalUser=0
[Port]
HTTP=$proxy_port
[Cache]
CacheTimeout=600
[Log]
SaveLogs=0
LogPath=$work/qorvane/Log
EOF
QORVANE_HOME="$work/qorvane" "$bin" -service 2>"$work/qorvane/stderr.txt" &
pids+=($!)

wait_port "$origin_port"
wait_port "$proxy_port"

url="http://127.0.0.1:$origin_port/page.html"
# One fetch fills the cache; the entry is written once that fetch has ended.
curl -s -o /dev/null -x "http://127.0.0.1:$proxy_port" "$url"
sleep 0.5

# wrk has no proxy option: through a proxy, the path is the absolute URL.
cat > "$work/proxy.lua" <<EOF
wrk.path = "$url"
wrk.headers["Host"] = "127.0.0.1:$origin_port"
EOF

rate() {  # rate URL [script]
    local out
    if [ $# -gt 1 ]; then
        out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" -s "$2" "$1")
    else
        out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" "$1")
    fi
    echo "$out" | grep -E "Non-2xx|Socket errors" >&2 || true
    echo "$out" | awk '/Requests\/sec/ {print $2}'
}

direct=$(rate "$url")
echo "direct: $direct requests/s"
cached=$(rate "http://127.0.0.1:$proxy_port/" "$work/proxy.lua")
echo "cache: $cached requests/s"
awk -v c="$cached" -v d="$direct" 'BEGIN { printf "cache/direct: %.2f\n", (d > 0 ? c / d : 0) }'
