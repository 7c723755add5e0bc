#!/bin/sh
# Shows the footer filter at work on the example server in example/:
# installs what is missing, builds, starts the simulated CLI, runs the
# filter's set-up mode against it, then lets the simulated mail server hand
# the sample queued messages to the filter and prints every reply and every
# new message, as a diff against its queued original. Everything happens in a
# scratch copy; example/ is not changed.
set -e
cd "$(dirname "$0")/.."
./scripts/setup.sh

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target quillmate sim_server sim_cli

work=$(mktemp -d /tmp/quillmate-demo.XXXXXX)
cli_pid=""
cleanup() {
    if [ -n "$cli_pid" ]; then
        kill "$cli_pid" 2>/dev/null || true
        wait "$cli_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The server's base directory, with the filter's own directory inside it.
cp -R example/. "$work/"
cp build/app/quillmate "$work/Quillmate/quillmate"

# Port 0 lets the simulated CLI pick a free port; it prints the one it took.
build/sim/sim_cli --data "$work/cli.data" --port 0 >"$work/cli.out" 2>&1 &
cli_pid=$!
port=""
for _ in $(seq 1 50); do
    port=$(sed -n 's/^sim_cli: listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/cli.out")
    [ -n "$port" ] && break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "demo: the simulated CLI did not start:" >&2
    cat "$work/cli.out" >&2
    exit 1
fi

echo "### Set-up mode: test the CLI and write Quillmate/quillmate.settings"
(cd "$work" && ./Quillmate/quillmate --setup --extension Signatures \
    --username postmaster --password demo-secret --ip 127.0.0.1 --port "$port" \
    --domain example.test --domain branch.example.test)
echo
echo "### The filter under the simulated mail server"
echo "# OK: the queued message goes on unchanged. DISCARD: the server drops it; the new message(s) shown as a diff against it replace it."
build/sim/sim_server --base "$work" --diff "$work/Quillmate/quillmate" \
    Queue/1.msg Queue/2.msg Queue/3.msg Queue/4.msg Queue/5.msg
