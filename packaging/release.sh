#!/usr/bin/env bash
# Signs the installers made by package.sh and package-windows.sh and writes
# the feed's latest.json with an entry for each.
#
# Settings (environment; `make release` passes its variables):
#   VERSION        the release version (required)
#   MINISIGN_KEY   the minisign secret key file (required; never in the repository)
#   MINISIGN_PUB   its public key file (default: MINISIGN_KEY with .key replaced by .pub)
#   RELEASE_URL    the folder URL the installer will be served from (required),
#                  e.g. https://releases.example.com/tavrilon/0.1.7/
#   NOTES / NOTES_FILE  release notes
#   PUB_DATE       publication time, RFC 3339 (default: now)
#   PLATFORMS      which installers to publish (default "linux windows"); each
#                  must exist, so a release never drops a platform by accident
#   INSTALLER      the Linux installer (default: the one package.sh made for VERSION)
#   WINDOWS_INSTALLER  the Windows installer (default: the one package-windows.sh made)
#   RELEASE_DIR    output folder (default build-release/release/$VERSION)
# Output: the installers, their .minisig files and latest.json, ready to copy
# to the feed; the public key is printed in the form of the UPDATE_PUBKEY setting.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
die() { echo "release: $*" >&2; exit 1; }

[ -n "${VERSION:-}" ] || die "VERSION is required (make release VERSION=x.y.z)"
VERSION=${VERSION#"${VERSION%%[!v]*}"}
[ -n "${MINISIGN_KEY:-}" ] || die "MINISIGN_KEY (the secret key file) is required"
[ -f "$MINISIGN_KEY" ] || die "no secret key at $MINISIGN_KEY"
MINISIGN_PUB=${MINISIGN_PUB:-${MINISIGN_KEY%.key}.pub}
[ -f "$MINISIGN_PUB" ] || die "no public key at $MINISIGN_PUB (set MINISIGN_PUB)"
[ -n "${RELEASE_URL:-}" ] || die "RELEASE_URL (where the installer will be served) is required"
case $RELEASE_URL in https://*) ;; *) die "RELEASE_URL must be an https URL" ;; esac
RELEASE_DIR=${RELEASE_DIR:-$repo/build-release/release/$VERSION}
notes=${NOTES:-}
if [ -n "${NOTES_FILE:-}" ]; then notes=$(cat "$NOTES_FILE"); fi
pubkey=$(base64 -w0 "$MINISIGN_PUB")

installers=()
platforms=()
for kind in ${PLATFORMS:-linux windows}; do
  case $kind in
    linux) f=${INSTALLER:-$repo/build-release/package/tavrilon-$VERSION-linux-$(uname -m).run}; make=package ;;
    windows) f=${WINDOWS_INSTALLER:-$repo/build-windows-release/package/tavrilon-$VERSION-windows-x86_64-setup.exe}
      make=package-windows ;;
    *) die "unknown platform '$kind' in PLATFORMS (linux, windows)" ;;
  esac
  [ -f "$f" ] || die "no $kind installer at $f (make $make VERSION=$VERSION first, or leave $kind out of PLATFORMS)"
  [ -f "$f.info" ] || die "no $f.info beside the installer"
  info() { sed -n "s/^$1=//p" "$f.info"; }
  [ "$(info version)" = "$VERSION" ] || die "the $kind installer is version $(info version), not $VERSION"
  platform=$(info platform)
  built=$(info pubkey)
  # A build that trusts no key or another key could never install the next
  # release.
  [ -n "$built" ] || die "the $kind installer's program has no update key (packaged with UNSIGNED=1); it cannot be published"
  [ "$built" = "$pubkey" ] || die "the $kind installer's program trusts another update key than $MINISIGN_PUB"
  # The signed trusted comment, "tavrilon <version> <platform> <file>", is
  # read word by word by the installed copies: the updater refuses an
  # installer whose comment names another version than the feed offered.
  for word in "$VERSION" "$platform" "${f##*/}"; do
    case $word in
      "" | *[[:space:][:cntrl:]]*) die "the version, platform and file name must be single words: '$word'" ;;
    esac
  done
  for seen in "${platforms[@]}"; do
    [ "$seen" != "$platform" ] || die "two installers for the platform $platform"
  done
  installers+=("$f")
  platforms+=("$platform")
done
((${#installers[@]})) || die "PLATFORMS names no platform"

mkdir -p "$RELEASE_DIR"
entries=()
for i in "${!installers[@]}"; do
  f=${installers[$i]}
  platform=${platforms[$i]}
  file=${f##*/}
  cp "$f" "$RELEASE_DIR/$file.tmp"
  mv -f "$RELEASE_DIR/$file.tmp" "$RELEASE_DIR/$file"
  minisign -S -s "$MINISIGN_KEY" -m "$RELEASE_DIR/$file" -x "$RELEASE_DIR/$file.minisig" \
    -t "tavrilon $VERSION $platform $file" > /dev/null
  minisign -V -q -p "$MINISIGN_PUB" -m "$RELEASE_DIR/$file" -x "$RELEASE_DIR/$file.minisig" \
    || die "the new signature of $file does not verify with $MINISIGN_PUB"
  entries+=("$platform" "${RELEASE_URL%/}/$file" "$RELEASE_DIR/$file.minisig")
done

python3 - "$RELEASE_DIR/latest.json" "$VERSION" "$notes" "${PUB_DATE:-}" "${entries[@]}" <<'EOF'
import base64, datetime, json, re, sys
out, version, notes, pub_date = sys.argv[1:5]
entries = sys.argv[5:]
if not pub_date:
    pub_date = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z")
if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)", pub_date):
    sys.exit(f"release: PUB_DATE {pub_date!r} is not an RFC 3339 time")
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": pub_date,
    "platforms": {
        platform: {
            "url": url,
            "signature": base64.b64encode(open(sig, "rb").read()).decode(),
        }
        for platform, url, sig in zip(entries[0::3], entries[1::3], entries[2::3])
    },
}
with open(out + ".tmp", "w") as f:
    json.dump(manifest, f, indent=2, ensure_ascii=False)
    f.write("\n")
import os
os.replace(out + ".tmp", out)
EOF

echo "Release $VERSION in $RELEASE_DIR:"
for ((i = 0; i < ${#entries[@]}; i += 3)); do
  echo "  ${entries[i + 1]##*/}, ${entries[i + 1]##*/}.minisig (${entries[i]} -> ${entries[i + 1]})"
done
echo "  latest.json"
echo "Public key for the build setting:"
echo "UPDATE_PUBKEY=$pubkey"
