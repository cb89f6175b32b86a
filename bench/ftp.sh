#!/usr/bin/env bash
# bench/ftp BUILD_DIR [MiB] [rounds]: one passive download of a large file (default 1024 MiB) from
# a local FTP server (vsftpd, or pyftpdlib when vsftpd is missing) with curl, directly and through
# Qorvane's FTP proxy, in turns for a few rounds (default 5); the best of each is printed, and the
# same through 3proxy's FTP proxy when it is installed. The last line is "ftp/direct: R".
set -eu
build=${1:?usage: bench/ftp.sh BUILD_DIR [MiB] [rounds]}
mib=${2:-1024}
rounds=${3:-5}

# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"
bench_setup ftp curl

server_port=$(free_port)
proxy_port=$(free_port)

# The file: sparse, so that the server reads it from memory and the figures measure the network
# path, not the disk.
mkdir -p "$work/root" "$work/empty"
chmod 755 "$work" "$work/root" "$work/empty"
truncate -s "${mib}M" "$work/root/big.bin"
chmod 644 "$work/root/big.bin"

if command -v vsftpd >/dev/null; then
    server=vsftpd
    user=anonymous
    cat > "$work/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$server_port
background=NO
seccomp_sandbox=NO
connect_from_port_20=NO
secure_chroot_dir=$work/empty
anonymous_enable=YES
anon_root=$work/root
no_anon_password=YES
local_enable=NO
xferlog_enable=NO
ftp_username=ftp
EOF
    vsftpd "$work/vsftpd.conf" >"$work/server.log" 2>&1 &
else
    server=pyftpdlib
    user=dave
    /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$server_port" -d "$work/root" -u dave -P pw \
        >"$work/server.log" 2>&1 &
fi
pids+=($!)

# Qorvane with only its FTP proxy.
qorvane_ini StartFTP=1 <<EOF
[Port]
FTP=$proxy_port
EOF
start_qorvane

have_3proxy=0
if command -v 3proxy >/dev/null; then
    have_3proxy=1
    three_port=$(free_port)
    printf 'nserver 127.0.0.1\nauth none\nftppr -p%s -i127.0.0.1\n' "$three_port" > "$work/3proxy.cfg"
    3proxy "$work/3proxy.cfg" >/dev/null 2>&1 &
    pids+=($!)
fi

wait_port "$server_port"
wait_port "$proxy_port"
if [ "$have_3proxy" = 1 ]; then wait_port "$three_port"; fi

# MB/s of one passive download of URL with curl; a short download fails the benchmark, or with
# a second argument "optional" (a peer for comparison only) counts as 0.
speed() {
    local out
    out=$(curl -s --disable-epsv --max-time 600 -o /dev/null -w '%{size_download} %{speed_download}' "$1" || true)
    local size=${out% *}
    if [ "$size" != "$((mib * 1024 * 1024))" ]; then
        echo "bench/ftp: $1 gave ${size:-no} bytes" >&2
        if [ "${2:-}" = optional ]; then echo 0; return; fi
        exit 1
    fi
    awk -v s="${out#* }" 'BEGIN { printf "%.0f", s / 1e6 }'
}

encoded_site="127.0.0.1%3A$server_port"
direct_url="ftp://$user:pw@127.0.0.1:$server_port/big.bin"
proxy_url="ftp://$user%40$encoded_site:pw@127.0.0.1:$proxy_port/big.bin"
three_url="ftp://$user%40$encoded_site:pw@127.0.0.1:${three_port:-0}/big.bin"
direct=0
proxy=0
three=0
for _ in $(seq 1 "$rounds"); do
    direct=$(best "$direct" "$(speed "$direct_url")")
    proxy=$(best "$proxy" "$(speed "$proxy_url")")
    [ "$have_3proxy" = 0 ] || three=$(best "$three" "$(speed "$three_url" optional)")
done

echo "server: $server, file: $mib MiB, best of $rounds"
echo "direct: $direct MB/s"
echo "qorvane: $proxy MB/s"
if [ "$have_3proxy" = 1 ]; then echo "3proxy: $three MB/s"; fi
awk -v p="$proxy" -v d="$direct" 'BEGIN { printf "ftp/direct: %.2f\n", (d > 0 ? p / d : 0) }'
