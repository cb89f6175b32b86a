#!/usr/bin/env bash
# bench/portmap BUILD_DIR [seconds] [rounds]: iperf3 TCP throughput to a local iperf3 server,
# directly and through a Qorvane TCP port map, in turns for a few rounds (default 3 of 5 s); the
# best of each is printed. The last line is "portmap/direct: R".
set -eu
build=${1:?usage: bench/portmap.sh BUILD_DIR [seconds] [rounds]}
seconds=${2:-5}
rounds=${3:-3}
bin="$build/bin/qorvane"

command -v iperf3 >/dev/null || { echo "bench/portmap: iperf3 is not installed" >&2; exit 1; }
[ -x "$bin" ] || { echo "bench/portmap: $bin is not built" >&2; exit 1; }

work=$(mktemp -d /tmp/qorvane-bench-portmap-XXXXXX)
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

# Waits until something holds TCP port $1, without connecting: a probe connection would be a
# test of its own to iperf3, and one through the map might reach it after the real one.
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

# Qorvane with only the port map, everybody admitted, request log off.
mkdir -p "$work/qorvane"
cat > "$work/qorvane/Qorvane.ini" <<EOF
[System]
StartHttp=0
StartSocks=0
StartFTP=0
StartTelnet=0
StartNews=0
StartMail=0
StartDNS=-1
StartMap=1
StartAdmin=0
AutoDetect=0
LocalIP=127.0.0.1
DisableExternalUser=0
[Map]
Count=1
Host1=127.0.0.1
PortOut1=$server_port
PortIn1=$map_port
PortType1=0
[Log]
SaveLogs=0
LogPath=$work/qorvane/Log
EOF
QORVANE_HOME="$work/qorvane" "$bin" -service 2>"$work/qorvane/stderr.txt" &
pids+=($!)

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

best() {  # best CURRENT NEW
    awk -v a="$1" -v b="$2" 'BEGIN { print (b > a ? b : a) }'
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
