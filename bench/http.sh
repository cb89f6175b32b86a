#!/usr/bin/env bash
# bench/http BUILD_DIR [seconds] [rounds]: requests per second of a small page of a local nginx
# origin, with wrk and 64 keep-alive connections, three ways in one run: directly, through
# Qorvane's HTTP proxy and (when installed) through tinyproxy; then one 2 GiB download read
# directly and through a CONNECT tunnel (when socat is installed). The three ways take turns in
# short rounds, and each ratio is the median of the rounds' ratios: a burst of other load on a
# shared machine then spoils one round, not the figure. Prints each round, then the ratios
# "proxy/direct: R1" and "proxy/tinyproxy: R2" as its last lines.
set -eu
build=${1:?usage: bench/http.sh BUILD_DIR [seconds]}
seconds=${2:-4}
rounds=${3:-5}
connections=64
threads=4

# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"
# shellcheck source=lib/http_bench.sh
source "$(dirname "$0")/lib/http_bench.sh"
bench_setup http wrk nginx

origin_port=$(free_port)
proxy_port=$(free_port)
tiny_port=$(free_port)

start_origin "$origin_port" 512 index.html

# Qorvane with only its HTTP proxy.
qorvane_ini StartHttp=1 <<EOF
[Port]
HTTP=$proxy_port
EOF
start_qorvane

have_tinyproxy=0
if command -v tinyproxy >/dev/null; then
    have_tinyproxy=1
    cat > "$work/tinyproxy.conf" <<EOF
Port $tiny_port
Listen 127.0.0.1
Timeout 600
MaxClients 200
LogLevel Critical
PidFile "$work/tinyproxy.pid"
EOF
    tinyproxy -d -c "$work/tinyproxy.conf" >/dev/null 2>&1 &
    pids+=($!)
fi

wait_port "$origin_port"
wait_port "$proxy_port"
[ "$have_tinyproxy" = 1 ] && wait_port "$tiny_port"

proxy_script "http://127.0.0.1:$origin_port/index.html"

# CPU time (user and system) of Qorvane so far, in clock ticks: what a request costs it does not
# depend on how busy the rest of the machine is.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$qorvane_pid/stat"; }
ticks_per_second=$(getconf CLK_TCK)

# The median of the numbers given, one per line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

direct_ratios=""
tiny_ratios=""
for round in $(seq 1 "$rounds"); do
    direct=$(rate "http://127.0.0.1:$origin_port/index.html")
    before=$(cpu_ticks)
    proxy=$(rate "http://127.0.0.1:$proxy_port/" "$work/proxy.lua")
    cost=$(awk -v t="$(( $(cpu_ticks) - before ))" -v hz="$ticks_per_second" -v r="$proxy" -v s="$seconds" \
        'BEGIN { printf "%.1f", (r > 0 ? t / hz * 1e6 / (r * s) : 0) }')
    line="round $round: direct $direct, qorvane $proxy ($cost CPU us per request)"
    direct_ratios+=$(awk -v p="$proxy" -v d="$direct" 'BEGIN { printf "%.4f\n", (d > 0 ? p / d : 0) }')$'\n'
    if [ "$have_tinyproxy" = 1 ]; then
        tiny=$(rate "http://127.0.0.1:$tiny_port/" "$work/proxy.lua")
        line+=", tinyproxy $tiny"
        tiny_ratios+=$(awk -v p="$proxy" -v t="$tiny" 'BEGIN { printf "%.4f\n", (t > 0 ? p / t : 0) }')$'\n'
    fi
    echo "$line requests/s"
done

# One large download through a CONNECT tunnel, against the same download read directly.
if command -v socat >/dev/null; then
    source_port=$(free_port)
    socat TCP-LISTEN:"$source_port",bind=127.0.0.1,reuseaddr,fork SYSTEM:"head -c 2147483648 /dev/zero" 2>/dev/null &
    pids+=($!)
    wait_port "$source_port"
    tunnel_rates=$(/usr/bin/python3 - "$source_port" "$proxy_port" <<'PY'
import socket, sys, time
source, proxy = int(sys.argv[1]), int(sys.argv[2])
def download(port, connect=None):
    s = socket.create_connection(("127.0.0.1", port))
    if connect:
        s.sendall(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\n\r\n" % connect)
        head = b""
        while b"\r\n\r\n" not in head:
            head += s.recv(1)
    buf, total, start = bytearray(1 << 20), 0, time.monotonic()
    while True:
        n = s.recv_into(buf)
        if not n:
            break
        total += n
    s.close()
    return total / (time.monotonic() - start) / 1e6
print("%.0f %.0f" % (download(source), download(proxy, source)))
PY
)
    echo "download direct: ${tunnel_rates% *} MB/s"
    echo "download through CONNECT: ${tunnel_rates#* } MB/s"
fi

echo "proxy/direct by round: $(echo -n "$direct_ratios" | tr '\n' ' ')"
printf 'proxy/direct: %.2f\n' "$(echo -n "$direct_ratios" | median)"
if [ -n "$tiny_ratios" ]; then
    printf 'proxy/tinyproxy: %.2f\n' "$(echo -n "$tiny_ratios" | median)"
fi
