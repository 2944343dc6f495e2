#!/usr/bin/env bash
# Signs an installer made by package.sh and writes the feed's latest.json.
#
# Settings (environment; `make release` passes its variables):
#   VERSION        the release version (required)
#   MINISIGN_KEY   the minisign secret key file (required; never in the repository)
#   MINISIGN_PUB   its public key file (default: MINISIGN_KEY with .key replaced by .pub)
#   RELEASE_URL    the folder URL the installer will be served from (required),
#                  e.g. https://releases.example.com/tavrilon/0.1.7/
#   NOTES / NOTES_FILE  release notes
#   PUB_DATE       publication time, RFC 3339 (default: now)
#   INSTALLER      the installer (default: the one package.sh made for VERSION)
#   RELEASE_DIR    output folder (default build-release/release/$VERSION)
# Output: the installer, its .minisig and latest.json, ready to copy to the
# feed; the public key is printed in the form of the UPDATE_PUBKEY setting.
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
INSTALLER=${INSTALLER:-$repo/build-release/package/tavrilon-$VERSION-linux-$(uname -m).run}
[ -f "$INSTALLER" ] || die "no installer at $INSTALLER (make package VERSION=$VERSION first)"
[ -f "$INSTALLER.info" ] || die "no $INSTALLER.info beside the installer"
RELEASE_DIR=${RELEASE_DIR:-$repo/build-release/release/$VERSION}
notes=${NOTES:-}
if [ -n "${NOTES_FILE:-}" ]; then notes=$(cat "$NOTES_FILE"); fi

info() { sed -n "s/^$1=//p" "$INSTALLER.info"; }
[ "$(info version)" = "$VERSION" ] || die "the installer is version $(info version), not $VERSION"
platform=$(info platform)
pubkey=$(base64 -w0 "$MINISIGN_PUB")
built=$(info pubkey)
# A build that trusts no key or another key could never install the next
# release.
[ -n "$built" ] || die "the installer's program has no update key (packaged with UNSIGNED=1); it cannot be published"
[ "$built" = "$pubkey" ] || die "the installer's program trusts another update key than $MINISIGN_PUB"

file=${INSTALLER##*/}
# The signed trusted comment, "tavrilon <version> <platform> <file>", is read
# word by word by the installed copies: the updater refuses an installer whose
# comment names another version than the feed offered.
for word in "$VERSION" "$platform" "$file"; do
  case $word in
    "" | *[[:space:][:cntrl:]]*) die "the version, platform and file name must be single words: '$word'" ;;
  esac
done
mkdir -p "$RELEASE_DIR"
cp "$INSTALLER" "$RELEASE_DIR/$file.tmp"
mv -f "$RELEASE_DIR/$file.tmp" "$RELEASE_DIR/$file"
minisign -S -s "$MINISIGN_KEY" -m "$RELEASE_DIR/$file" -x "$RELEASE_DIR/$file.minisig" \
  -t "tavrilon $VERSION $platform $file" > /dev/null
minisign -V -q -p "$MINISIGN_PUB" -m "$RELEASE_DIR/$file" -x "$RELEASE_DIR/$file.minisig" \
  || die "the new signature does not verify with $MINISIGN_PUB"

url=${RELEASE_URL%/}/$file
python3 - "$RELEASE_DIR/latest.json" "$VERSION" "$notes" "${PUB_DATE:-}" "$platform" "$url" \
  "$RELEASE_DIR/$file.minisig" <<'EOF'
import base64, datetime, json, re, sys
out, version, notes, pub_date, platform, url, sig = sys.argv[1:]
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
    },
}
with open(out + ".tmp", "w") as f:
    json.dump(manifest, f, indent=2, ensure_ascii=False)
    f.write("\n")
import os
os.replace(out + ".tmp", out)
EOF

echo "Release $VERSION in $RELEASE_DIR:"
echo "  $file, $file.minisig, latest.json ($platform -> $url)"
echo "Public key for the build setting:"
echo "UPDATE_PUBKEY=$pubkey"
