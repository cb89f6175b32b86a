#!/usr/bin/env bash
# Installs what Qorvane needs on Debian 12. "build": to build and run the proxy;
# "test": also the clients and servers the tests drive.
set -eu
what=${1:-build}
export DEBIAN_FRONTEND=noninteractive
build_packages=(cmake ninja-build g++ pkg-config libpam0g-dev libcurl4-openssl-dev libsqlite3-dev libssl-dev zlib1g-dev
    qt6-base-dev libqt6svg6 libx11-dev libxcb1-dev)
test_packages=(
    libgtest-dev libgmock-dev googletest libbenchmark-dev python3 python3-pytest python3-socks
    curl openssl tinyproxy-bin microsocks dante-server libpam-pwdfile whois iproute2 socat ncat
    procps psmisc wrk nginx-light
    chromium chromium-driver python3-selenium
    bind9-dnsutils dnsmasq-base dnsperf inetutils-telnet
    dovecot-pop3d fetchmail python3-aiosmtpd swaks python3-dnslib
    vsftpd python3-pyftpdlib
    systemd passwd util-linux man-db groff-base
    iperf3 python3-pacparser
    ffmpeg python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
    xvfb xauth fonts-wqy-microhei trayer xdotool
)
packages=("${build_packages[@]}")
[ "$what" = test ] && packages+=("${test_packages[@]}")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
