# bench/lib/common.sh: what every benchmark script shares; sourced, never run. The script sets
# build (the build tree) first; bench_setup then gives it bin, work, pids and a cleanup.
# shellcheck disable=SC2154  # build and the figures' settings come from the sourcing script

# bench_setup NAME TOOL...: sets bin to the qorvane binary of $build and fails unless each TOOL is
# installed and bin is built; makes the work directory $work and a list $pids of background
# processes, both ended and removed on exit.
bench_setup() {
    bench_name=$1
    shift
    bin="$build/bin/qorvane"
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "bench/$bench_name: $tool is not installed" >&2; exit 1; }
    done
    [ -x "$bin" ] || { echo "bench/$bench_name: $bin is not built" >&2; exit 1; }
    work=$(mktemp -d "/tmp/qorvane-bench-$bench_name-XXXXXX")
    pids=()
    trap bench_cleanup EXIT
}

bench_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}

# A TCP port of the loopback address that nothing holds now.
free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits until TCP port $1 of the loopback address takes a connection; fails the benchmark after
# about five seconds.
wait_port() {
    for _ in $(seq 1 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    echo "bench/$bench_name: nothing listens on port $1" >&2
    exit 1
}

# qorvane_ini [KEY=VALUE...]: writes $work/qorvane/Qorvane.ini with every service off, everybody
# admitted and the request log off; each argument sets a [System] key (StartHttp=1 turns the HTTP
# proxy on). Standard input holds the further sections and goes in before [Log].
qorvane_ini() {
    local defaults=(StartHttp=0 StartSocks=0 StartFTP=0 StartTelnet=0 StartNews=0 StartMail=0 StartDNS=-1
        StartMap=0 StartAdmin=0 AutoDetect=0 LocalIP=127.0.0.1 DisableExternalUser=0)
    local line setting
    mkdir -p "$work/qorvane"
    {
        echo "[System]"
        for line in "${defaults[@]}"; do
            for setting in "$@"; do
                if [ "${setting%%=*}" = "${line%%=*}" ]; then line=$setting; fi
            done
            echo "$line"
        done
        for setting in "$@"; do
            case " ${defaults[*]} " in
                *" ${setting%%=*}="*) ;;
                *) echo "$setting" ;;
            esac
        done
        cat
        echo "[Log]"
        echo "SaveLogs=0"
        echo "LogPath=$work/qorvane/Log"
    } > "$work/qorvane/Qorvane.ini"
}

# Starts Qorvane as a service on $work/qorvane, its diagnostics in $work/qorvane/stderr.txt; sets
# qorvane_pid.
start_qorvane() {
    QORVANE_HOME="$work/qorvane" "$bin" -service 2>"$work/qorvane/stderr.txt" &
    qorvane_pid=$!
    pids+=("$qorvane_pid")
}

best() {  # best CURRENT NEW: the larger number
    awk -v a="$1" -v b="$2" 'BEGIN { print (b > a ? b : a) }'
}
