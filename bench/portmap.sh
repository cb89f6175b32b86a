#!/usr/bin/env bash
# bench/portmap BUILD_DIR [seconds] [rounds]: iperf3 TCP throughput to a local iperf3 server,
# directly and through a Qorvane TCP port map, in turns for a few rounds (default 3 of 5 s); the
# best of each is printed. The last line is "portmap/direct: R".
set -eu
build=${1:?usage: bench/portmap.sh BUILD_DIR [seconds] [rounds]}
seconds=${2:-5}
rounds=${3:-3}

# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"
bench_setup portmap iperf3

# Waits until something holds TCP port $1, without connecting: a probe connection would be a
# test of its own to iperf3, and one through the map might reach it after the real one. It stands
# in for the wait_port of bench/lib/common.sh.
wait_port() {
    for _ in $(seq 1 200); do
        if ! /usr/bin/python3 -c 'import socket,sys; socket.socket().bind(("127.0.0.1", int(sys.argv[1])))' "$1" \
            2>/dev/null; then return 0; fi
        sleep 0.05
    done
    echo "bench/portmap: nothing listens on port $1" >&2
    cat "$work/server.log" "$work/qorvane/stderr.txt" >&2
    exit 1
}

server_port=$(free_port)
map_port=$(free_port)

iperf3 -s -B 127.0.0.1 -p "$server_port" >"$work/server.log" 2>&1 &
pids+=($!)

# Qorvane with only the port map.
qorvane_ini StartMap=1 <<EOF
[Map]
Count=1
Host1=127.0.0.1
PortOut1=$server_port
PortIn1=$map_port
PortType1=0
EOF
start_qorvane

wait_port "$server_port"
wait_port "$map_port"

# Mbit/s received in one iperf3 run against PORT.
speed() {
    iperf3 -c 127.0.0.1 -p "$1" -t "$seconds" -J >"$work/run.json" 2>&1 || {
        echo "bench/portmap: iperf3 to port $1 failed" >&2
        cat "$work/run.json" >&2
        exit 1
    }
    /usr/bin/python3 -c 'import json,sys; print("%.0f" % (json.load(open(sys.argv[1]))["end"]["sum_received"]["bits_per_second"] / 1e6))' "$work/run.json"
}

direct=0
mapped=0
for _ in $(seq 1 "$rounds"); do
    direct=$(best "$direct" "$(speed "$server_port")")
    mapped=$(best "$mapped" "$(speed "$map_port")")
done

echo "iperf3 TCP, $seconds s, best of $rounds"
echo "direct: $direct Mbit/s"
echo "qorvane map: $mapped Mbit/s"
awk -v p="$mapped" -v d="$direct" 'BEGIN { printf "portmap/direct: %.2f\n", (d > 0 ? p / d : 0) }'
