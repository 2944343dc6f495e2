#!/usr/bin/env bash
# Starts the local service (when the repository has one) and opens the
# window, under a virtual display when there is no real one.
set -euo pipefail
cd "$(dirname "$0")/.."

service_pid=""
cleanup() { [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -f service/package.json ]; then
  if (exec 3<>/dev/tcp/127.0.0.1/"${PORT:-8787}") 2>/dev/null; then
    echo "A service already answers on port ${PORT:-8787}; using it."
  else
    # As a user runs it: without the test helpers, whatever this shell has set.
    env -u TAVRILON_TEST_API npm --prefix service start &
    service_pid=$!
    for _ in $(seq 100); do
      (exec 3<>/dev/tcp/127.0.0.1/"${PORT:-8787}") 2>/dev/null && break
      sleep 0.2
    done
  fi
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  d=99
  while [ -e "/tmp/.X11-unix/X$d" ] || [ -e "/tmp/.X$d-lock" ]; do d=$((d + 1)); done
  Xvfb ":$d" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'cleanup; kill $xvfb 2>/dev/null || true' EXIT
  export DISPLAY=":$d"
  until xdpyinfo >/dev/null 2>&1; do sleep 0.1; done
  echo "No display found: the window runs under Xvfb (a virtual display) on DISPLAY=:$d."
  echo "To see it: DISPLAY=:$d import -window root shot.png"
  dbus-run-session -- ./build/tavrilon "$@"
else
  ./build/tavrilon "$@"
fi
