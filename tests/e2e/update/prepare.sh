#!/usr/bin/env bash
# The host build for the update test: it trusts a throw-away CA made here,
# checks signatures against a minisign key made here, and asks a local feed.
# Keys and certificates are made once per build folder. It leaves
# tavrilon (the project version) and tavrilon-0.1.7.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../../.." && pwd)"
out="${1:-$repo/build-update}"
port="${UPDATE_FEED_PORT:-18443}"
feed="$out/feed"
mkdir -p "$feed"
cd "$feed"
if [ ! -f minisign.pub ]; then
  minisign -G -W -p minisign.pub -s minisign.key > /dev/null
fi
if [ ! -f server.pem ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Tavrilon test CA" \
    -keyout ca.key -out ca.pem 2> /dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2> /dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
    -extfile server.ext -out server.pem 2> /dev/null
fi
# Two programs from one build folder: 0.1.7 (the release the loop installs)
# and the project's own version. Only the file that holds the build settings
# is compiled again for each.
build() {
  cmake -S "$repo" -B "$out" -DTAVRILON_BUILD_TESTS=OFF -DTAVRILON_AUTOMATION=ON -DTAVRILON_VERSION="$1" \
    -DTAVRILON_UPDATE_ENDPOINT="https://127.0.0.1:$port/latest.json" \
    -DTAVRILON_UPDATE_PUBKEY="$(base64 -w0 minisign.pub)" \
    -DTAVRILON_UPDATE_CA_FILE="$feed/ca.pem" > /dev/null
  cmake --build "$out" -j2 --target tavrilon
}
build 0.1.7
cp "$out/tavrilon" "$out/tavrilon-0.1.7"
build ""
