#!/bin/sh
# Runs every benchmark and writes bench/results.md.
#   bench/run.sh           the full corpus
#   bench/run.sh --quick   a small corpus, for a smoke run
# End to end: the real quillmate process under the simulated mail server,
# with meta-tags off and on (simulated CLI on loopback), beside the floor
# (bench/floor_filter) and altermime on the same messages; once with the
# server's base directory on tmpfs (/dev/shm) and once on disk. Then the
# micro benchmarks, when built.
set -e
cd "$(dirname "$0")/.."
repo=$(pwd)
./scripts/setup.sh

# Packages only the benchmarks need.
missing=""
for p in altermime nlohmann-json3-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# longline: one message per place of a 200 MB line (body, header, part).
small=2000 medium=500 large=10 longline=3
[ "$1" = "--quick" ] && small=200 medium=50 large=2

kinds="small medium large longline"

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAN_BUILD_BENCH=ON \
    -DZAN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"
bin="$repo/$build"

raw=$(mktemp)
cli_pid=""
places=""
cleanup() {
    [ -n "$cli_pid" ] && kill "$cli_pid" 2>/dev/null || true
    # shellcheck disable=SC2086
    [ -n "$places" ] && rm -rf $places
    rm -f "$raw"
}
trap cleanup EXIT INT TERM

# Starts the simulated CLI on a free port and sets $port.
start_cli() {
    "$bin/sim/sim_cli" --data "$repo/bench/data/cli.data" --port 0 >"$1/cli.out" 2>&1 &
    cli_pid=$!
    port=""
    for _ in $(seq 1 100); do
        port=$(sed -n 's/^sim_cli: listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$1/cli.out")
        [ -n "$port" ] && return 0
        sleep 0.1
    done
    echo "bench: the simulated CLI did not start" >&2
    exit 1
}

stop_cli() {
    kill "$cli_pid" 2>/dev/null || true
    wait "$cli_pid" 2>/dev/null || true
    cli_pid=""
}

# run_place <parent dir> <place label> <with altermime: yes|no>
run_place() {
    base=$(mktemp -d "$1/quillmate-bench.XXXXXX")
    places="$places $base"
    mkdir -p "$base/Settings" "$base/Submitted" "$base/Queue" "$base/Quillmate"
    echo '{ DomainName = example.com; }' >"$base/Settings/Main.settings"
    cp "$bin/app/quillmate" "$base/Quillmate/quillmate"
    cp "$repo/bench/data/text-plain.footer" "$repo/bench/data/text-html.footer" "$base/Quillmate/"
    for kind in $kinds; do
        eval count=\$$kind
        "$bin/bench/make_corpus" "$base/Queue" "$kind" "$count"
        (cd "$base" && ls Queue/$kind-*.msg >"$base/$kind.list")
    done

    for kind in $kinds; do
        "$bin/bench/e2e_bench" helper "$2	$kind	floor" "$base" "$base/$kind.list" -- \
            "$bin/bench/floor_filter" >>"$raw"
        "$bin/bench/e2e_bench" helper "$2	$kind	quillmate, meta-tags off" "$base" "$base/$kind.list" -- \
            "$base/Quillmate/quillmate" >>"$raw"
        if [ "$3" = yes ] && [ "$kind" != longline ]; then
            "$bin/bench/e2e_bench" command "$2	$kind	altermime" "$base" "$base/$kind.list" -- \
                altermime --input={} --disclaimer="$repo/bench/data/altermime.txt" \
                --disclaimer-html="$repo/bench/data/altermime.html" >>"$raw"
        fi
    done

    start_cli "$base"
    (cd "$base" && ./Quillmate/quillmate --setup --extension Bench --username postmaster \
        --password bench --ip 127.0.0.1 --port "$port" --domain example.com >/dev/null)
    for kind in $kinds; do
        "$bin/bench/e2e_bench" helper "$2	$kind	quillmate, meta-tags on" "$base" "$base/$kind.list" -- \
            "$base/Quillmate/quillmate" >>"$raw"
    done
    roundtrip=$("$bin/bench/cli_roundtrip" "$port" postmaster bench 5000)
    echo "$2	$roundtrip" >>"$raw.roundtrip"
    stop_cli
    rm -f "$base/Quillmate/quillmate.settings"
}

run_place /dev/shm tmpfs yes
run_place "$repo/$build" disk no

results=bench/results.md
{
    echo "# Benchmark results"
    echo
    echo "Machine: $(nproc) cores, $(sed -n 's/^model name\t*: //p' /proc/cpuinfo | head -1)," \
        "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), Linux $(uname -r)."
    echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC'). Corpus: $small small (~4 KB), $medium medium" \
        "(~50 KB multipart/alternative, quoted-printable), $large large (~10 MB, base64 attachment)," \
        "$longline long-line (~200 MB: one line of 200 MB in the body, a header or an HTML part;" \
        "altermime not run)."
    echo
    echo "## End to end (one request at a time, as the server sends them)"
    echo
    echo "Programs: \"floor\" is bench/floor_filter, a helper that only copies each queued message into"
    echo "Submitted/ (flushed to disk) and answers DISCARD: the least work any filter that replaces"
    echo "messages does. \"altermime\" is run once per message on a copy of it, editing it in place."
    echo
    echo "| base dir | messages | program | count | MB | msgs/s | MB/s | median ms | p99 ms | peak RSS KB | replies |"
    echo "| --- | --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |"
    awk -F '\t' '{ printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                   $1, $2, $3, $4, $5, $7, $8, $9, $10, $11, $12 }' "$raw"
    echo
    echo "Bare CLI request/reply round trip on loopback (ms):"
    awk -F '\t' '{ printf "%s %s", (NR > 1 ? ";" : ""), $1 ": " $2 } END { print "." }' "$raw.roundtrip"
    echo "With meta-tags on, each message costs 5 CLI round trips here (MainDomainName, Route for"
    echo "the sender and for each of 2 recipients, getAccountEffectiveSettings)."
    if [ -x "$bin/bench/micro_bench" ]; then
        echo
        echo "## Micro benchmarks"
        echo
        echo '```'
        "$bin/bench/micro_bench" --benchmark_min_time=0.2 2>/dev/null
        echo '```'
    fi
} >"$results"
rm -f "$raw.roundtrip"
cat "$results"
