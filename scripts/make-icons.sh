#!/usr/bin/env bash
# Renders every application icon from icons/tavrilon.svg.
# Needs rsvg-convert (librsvg2-bin), ImageMagick and png2icns (icnsutils).
set -euo pipefail
cd "$(dirname "$0")/../icons"
svg=tavrilon.svg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for s in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$s" -h "$s" "$svg" -o "$tmp/$s.png"
done
# Desktop icon theme sizes used by the Linux package.
mkdir -p hicolor
for s in 16 24 32 48 64 128 256 512; do
  cp "$tmp/$s.png" "hicolor/${s}x${s}.png"
done
cp "$tmp/32.png" 32x32.png
cp "$tmp/128.png" 128x128.png
cp "$tmp/256.png" 128x128@2x.png
# The 32 px image comes first: the window icon is the first image of the set.
convert "$tmp/32.png" "$tmp/16.png" "$tmp/24.png" "$tmp/48.png" "$tmp/64.png" "$tmp/256.png" icon.ico
png2icns icon.icns "$tmp/16.png" "$tmp/32.png" "$tmp/128.png" "$tmp/256.png" "$tmp/512.png" >/dev/null
# Raw RGBA pixels of the window icon, compiled into the host.
convert 32x32.png -depth 8 rgba:window-icon.rgba
test "$(stat -c %s window-icon.rgba)" -eq 4096
