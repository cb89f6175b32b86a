#!/usr/bin/env bash
# bench/mail BUILD_DIR [messages] [rounds]: retrieves messages of 100 KiB (default 200) with
# poplib from a local dovecot, directly and through Qorvane's POP3 proxy with spam checking off
# and on (a local block-list DNS server), best of the rounds (default 3) each. Prints each
# figure, then "pop3 checking on/direct: R2" and, last, "pop3/direct: R" (checking off).
set -eu
build=${1:?usage: bench/mail.sh BUILD_DIR [messages] [rounds]}
root=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$build/bin/qorvane" ] || { echo "bench/mail: $build/bin/qorvane is not built" >&2; exit 1; }
command -v dovecot >/dev/null || { echo "bench/mail: dovecot is not installed" >&2; exit 1; }
export QORVANE_BIN="$build/bin/qorvane" QORVANE_SOURCE_DIR="$root"
exec /usr/bin/python3 -W ignore "$root/bench/mail_bench.py" "${2:-200}" "${3:-3}"
