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
    npm --prefix service start &
    service_pid=$!
    for _ in $(seq 100); do
      (exec 3<>/dev/tcp/127.0.0.1/"${PORT:-8787}") 2>/dev/null && break
      sleep 0.2
    done
  fi
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running the window under Xvfb (a virtual display)."
  echo "Screenshots: DISPLAY=\$(the display printed by xvfb-run) import -window root shot.png"
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- ./build/tavrilon "$@"
else
  ./build/tavrilon "$@"
fi
