#!/usr/bin/env bash
# Builds the example product, serves its repository on 127.0.0.1, installs it
# headless into a new temporary directory, lists it with the installed
# maintenance tool and purges it again. With --no-build it uses the build in
# $TOLVANE_BUILD_DIR (default build/) as it is.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TOLVANE_BUILD_DIR:-$here/build}"

if [ "${1:-}" != "--no-build" ]; then
    "$here/scripts/install-deps.sh"
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build" --target example
fi

installer="$build/example/tolvane-example-installer"
repository="$build/example/repository"
if [ ! -x "$installer" ] || [ ! -f "$repository/Updates.xml" ]; then
    echo "The example is not built in $build: build its target \"example\" first." >&2
    exit 1
fi
work="$(mktemp -d)"
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The example's metadata cache stays in the work directory: nothing is left in
# the home directory, and runs side by side never share one.
export XDG_CACHE_HOME="$work/cache"

# The log exists before the server starts, so that reading it never races the
# server's own redirection.
: >"$work/server.log"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$repository" >>"$work/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 300); do
    port="$(sed -n 's/^Serving HTTP on [0-9.]* port \([0-9]*\).*/\1/p' "$work/server.log")"
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "The repository server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
fi
echo "Serving $repository on http://127.0.0.1:$port"

target="$work/target"
step() {
    echo "==> $*"
    set +e
    "$@"
    local code=$?
    set -e
    echo "==> exit code $code"
    return $code
}

step "$installer" --set-temp-repository "http://127.0.0.1:$port" --root "$target" \
    --accept-licenses --confirm-command install
step "$target/maintenancetool" list
step "$target/maintenancetool" --confirm-command purge

if [ -e "$target" ]; then
    echo "The target $target is still there after the purge." >&2
    exit 1
fi
echo "The target $target is gone."
