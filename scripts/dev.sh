#!/usr/bin/env bash
# The interface from Vite's development server (hot reload) in a host built
# to load it instead of its embedded files.
set -euo pipefail
cd "$(dirname "$0")/.."
dev_url=http://127.0.0.1:5173
cmake -S . -B build-dev -DTAVRILON_DEV_SERVER_URL=$dev_url -DTAVRILON_AUTOMATION=ON > /dev/null
[ -f dist/index.html ] || (cd ui && npm run build)  # the host build wants a table even here
cmake --build build-dev -j2
(cd ui && exec npx vite) &
vite=$!
trap 'kill $vite 2>/dev/null || true' EXIT
until (exec 3<>/dev/tcp/127.0.0.1/5173) 2>/dev/null; do sleep 0.2; done
build-dev/tavrilon "$@"
