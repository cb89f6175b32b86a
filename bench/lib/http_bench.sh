# bench/lib/http_bench.sh: the nginx origin and the wrk runs that the HTTP benchmarks share;
# sourced after common.sh, once the script has set seconds, threads and connections.
# shellcheck disable=SC2154  # work, pids and the settings come from the sourcing script

# start_origin PORT BYTES FILE: nginx on loopback PORT serving $work/www/FILE of BYTES octets,
# keep-alive without a request limit.
start_origin() {
    mkdir -p "$work/www" "$work/nginx"
    chmod 755 "$work" "$work/www"  # nginx workers run as another user
    head -c "$2" /dev/zero | tr '\0' 'x' > "$work/www/$3"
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
        listen 127.0.0.1:$1;
        root $work/www;
    }
}
EOF
    nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -e "$work/nginx/error.log" &
    pids+=($!)
}

# proxy_script URL: writes $work/proxy.lua, which makes wrk ask a proxy for URL. wrk has no proxy
# option: through a proxy, the path is the absolute URL.
proxy_script() {
    local host=${1#http://}
    cat > "$work/proxy.lua" <<EOF
wrk.path = "$1"
wrk.headers["Host"] = "${host%%/*}"
EOF
}

rate() {  # rate URL [script]: requests per second of one wrk run
    local out
    if [ $# -gt 1 ]; then
        out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" -s "$2" "$1")
    else
        out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" "$1")
    fi
    echo "$out" | grep -E "Non-2xx|Socket errors" >&2 || true
    echo "$out" | awk '/Requests\/sec/ {print $2}'
}
