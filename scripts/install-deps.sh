#!/usr/bin/env bash
# Installs what building, running and testing need, and only what is missing:
# Debian packages first, then each npm project's locked dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # host build
  build-essential cmake pkg-config libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev
  libbrotli-dev brotli libx11-dev libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev libpcre2-dev libzip-dev libsecret-1-dev
  # running the window without a desktop, and driving it
  webkit2gtk-driver libgl1-mesa-dri gnome-keyring bubblewrap xdg-dbus-proxy xvfb xauth x11-utils xdotool
  dbus fonts-noto-cjk fonts-noto-color-emoji xdg-utils util-linux
  # another program's drag and copy in the end-to-end tests (XTest)
  libxtst-dev
  # the web view's media player (H.264/AAC video), which WebKit only recommends
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  gstreamer1.0-gl
  # the update tests' throw-away CA and feed, and the download benchmark
  openssl curl
  # icons, the local service's media, release signing
  librsvg2-bin imagemagick icnsutils ffmpeg espeak-ng minisign
  # the bridge fuzzer (libFuzzer with clang)
  clang libclang-rt-14-dev
  # the local service builds better-sqlite3 from source
  python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null || ! node -e 'process.exit(+process.versions.node.split(".")[0] >= 20 ? 0 : 1)'; then
  echo "Node.js 20 or newer is needed (with npm)." >&2
  exit 1
fi

# npm ci only where the lock file changed since the last install.
for dir in contract ui service tests/e2e; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
    echo "npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
