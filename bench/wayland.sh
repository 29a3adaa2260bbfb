#!/usr/bin/env bash
# Wayland against X11 on the same scenes (bench/wayland_bench.py), in the headless Wayland
# session of the tests. usage: bench/wayland.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
exec "$root/tests/wayland/run-session-tests" --script "$root/bench/wayland_bench.py" \
    "$build/src/ui/deskcast" "$build/tests/wayland/virtual_pointer" \
    "$build/tests/wayland/portal_shm_compat.so"
