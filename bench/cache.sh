#!/usr/bin/env bash
# bench/cache BUILD_DIR [seconds]: requests per second of a 16 KiB page with wrk and 64 keep-alive
# connections, read from a local nginx directly and through Qorvane's HTTP proxy with the web
# cache on (the page is fetched once first, so every measured request is a cache hit). Prints
# both figures, then "cache/direct: R" as its last line.
set -eu
build=${1:?usage: bench/cache.sh BUILD_DIR [seconds]}
seconds=${2:-8}
connections=64
threads=4

# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"
# shellcheck source=lib/http_bench.sh
source "$(dirname "$0")/lib/http_bench.sh"
bench_setup cache wrk nginx curl

origin_port=$(free_port)
proxy_port=$(free_port)

start_origin "$origin_port" 16384 page.html

# Qorvane with only its HTTP proxy and the web cache.
qorvane_ini StartHttp=1 WebCached=1 <<EOF
[Port]
HTTP=$proxy_port
[Cache]
CacheTimeout=600
EOF
start_qorvane

wait_port "$origin_port"
wait_port "$proxy_port"

url="http://127.0.0.1:$origin_port/page.html"
# One fetch fills the cache; the entry is written once that fetch has ended.
curl -s -o /dev/null -x "http://127.0.0.1:$proxy_port" "$url"
sleep 0.5

proxy_script "$url"

direct=$(rate "$url")
echo "direct: $direct requests/s"
cached=$(rate "http://127.0.0.1:$proxy_port/" "$work/proxy.lua")
echo "cache: $cached requests/s"
awk -v c="$cached" -v d="$direct" 'BEGIN { printf "cache/direct: %.2f\n", (d > 0 ? c / d : 0) }'
