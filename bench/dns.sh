#!/usr/bin/env bash
# bench/dns BUILD_DIR [seconds]: queries per second for a name of /etc/hosts ("localhost"), with
# dnsperf keeping many queries in flight, against Qorvane's DNS responder and against dnsmasq,
# each on a loopback address of its own, port 53 (so it needs root). Prints each figure with its
# lost queries, then "dns/dnsmasq: R" as its last line.
set -eu
build=${1:?usage: bench/dns.sh BUILD_DIR [seconds]}
seconds=${2:-10}
name=localhost
in_flight=200
clients=8

# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"
bench_setup dns dnsperf dnsmasq dig
[ "$(id -u)" = 0 ] || { echo "bench/dns: binding UDP port 53 needs root" >&2; exit 1; }

# Two loopback addresses whose port 53 is free.
addresses=()
for last in $(seq 140 199); do
    candidate=127.0.0.$last
    if /usr/bin/python3 -c "import socket,sys; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(('$candidate',53))" 2>/dev/null; then
        addresses+=("$candidate")
        [ ${#addresses[@]} = 2 ] && break
    fi
done
[ ${#addresses[@]} = 2 ] || { echo "bench/dns: no two free loopback addresses with port 53" >&2; exit 1; }
ours=${addresses[0]}
theirs=${addresses[1]}

answers() {  # waits until $1 answers the name, prints the answer section
    for _ in $(seq 1 100); do
        out=$(dig +noedns +short +time=1 +tries=1 "@$1" "$name" A 2>/dev/null || true)
        if [ -n "$out" ]; then echo "$out"; return 0; fi
        sleep 0.1
    done
    echo "bench/dns: $1 does not answer $name" >&2
    exit 1
}

# Qorvane with the DNS responder alone.
printf '[System]\r\nAutoDetect=0\r\nLocalIP=127.0.0.1\r\nStartHttp=0\r\nStartFTPWeb=0\r\nStartGopher=0\r\nStartSecure=0\r\nStartSocks=0\r\nStartFTP=0\r\nStartMail=0\r\nStartNews=0\r\nStartTelnet=0\r\nStartAdmin=0\r\nStartMap=0\r\nStartDNS=1\r\n[Log]\r\nSaveLogs=0\r\n' \
    > "$work/Qorvane.ini"
QORVANE_HOME="$work" QORVANE_DNS_ADDRESS="$ours" "$bin" -service 2>"$work/stderr.txt" &
pids+=($!)
# dnsmasq answering the same name from /etc/hosts, nothing forwarded.
dnsmasq -k --conf-file=/dev/null --no-resolv --listen-address="$theirs" --bind-interfaces --port=53 \
    --pid-file= --user=root --cache-size=0 2>"$work/dnsmasq.txt" &
pids+=($!)

a=$(answers "$ours")
b=$(answers "$theirs")
[ "$a" = "$b" ] || { echo "bench/dns: answers differ: qorvane $a, dnsmasq $b" >&2; exit 1; }

echo "$name A" > "$work/queries"
run() {  # prints "qps lost"
    dnsperf -s "$1" -d "$work/queries" -l "$seconds" -q "$in_flight" -c "$clients" -t 2 2>&1 |
        awk '/Queries lost:/ {lost=$3} /Queries per second:/ {qps=$4} END {printf "%d %s\n", qps, lost}'
}
read -r ours_qps ours_lost < <(run "$ours")
read -r theirs_qps theirs_lost < <(run "$theirs")
echo "dns: qorvane $ours_qps queries/s (lost $ours_lost), $in_flight in flight"
echo "dns: dnsmasq $theirs_qps queries/s (lost $theirs_lost), $in_flight in flight"
awk -v a="$ours_qps" -v b="$theirs_qps" 'BEGIN { printf "dns/dnsmasq: %.2f\n", (b > 0 ? a / b : 0) }'
