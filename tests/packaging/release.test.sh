#!/usr/bin/env bash
# The release tool with a throw-away key pair: signature, latest.json, the
# printed key setting, and the releases it must refuse.
set -uo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

minisign -G -W -p "$tmp/test.pub" -s "$tmp/test.key" > /dev/null
minisign -G -W -p "$tmp/other.pub" -s "$tmp/other.key" > /dev/null
pubkey=$(base64 -w0 "$tmp/test.pub")
package() {
  HOST_BIN="$repo/tests/packaging/fake-host.sh" OUT_DIR="$tmp/$1" VERSION=$2 UPDATE_PUBKEY=$3 \
    "$repo/packaging/package.sh"
}
installer=$(package pkg 0.1.7 "$pubkey") || { echo "FAIL: packaging" >&2; exit 1; }
other_installer=$(package other 0.1.7 "$(base64 -w0 "$tmp/other.pub")") || exit 1

notes=$'Faster previews.\nQuotes " and \\ and 云帆鹿 survive.'
release() {
  PLATFORMS=${PLATFORMS:-linux} VERSION=${VERSION:-0.1.7} MINISIGN_KEY=$tmp/test.key RELEASE_URL=https://releases.example.com/tavrilon/0.1.7/ \
    NOTES="$notes" RELEASE_DIR="$tmp/rel" "$repo/packaging/release.sh"
}
INSTALLER=$installer release > "$tmp/stdout" 2> "$tmp/stderr" || fail "release: $(cat "$tmp/stderr")"
file=$(basename "$installer")
python3 - "$tmp/rel/latest.json" "$file" "$notes" "$(uname -m)" <<'EOF' || fail "latest.json"
import base64, json, re, sys
path, file, notes, arch = sys.argv[1:]
m = json.load(open(path))
problems = []
if m.get("version") != "0.1.7": problems.append(f"version {m.get('version')!r}")
if m.get("notes") != notes: problems.append(f"notes {m.get('notes')!r}")
if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", m.get("pub_date", "")): problems.append(f"pub_date {m.get('pub_date')!r}")
entry = m.get("platforms", {}).get(f"linux-{arch}")
if entry is None: problems.append(f"platforms {list(m.get('platforms', {}))}")
else:
    if entry["url"] != f"https://releases.example.com/tavrilon/0.1.7/{file}": problems.append(f"url {entry['url']}")
    if base64.b64decode(entry["signature"]) != open(path.rsplit("/", 1)[0] + f"/{file}.minisig", "rb").read():
        problems.append("signature is not the .minisig file")
if problems: sys.exit("latest.json: " + ", ".join(problems))
EOF
# The signature in the manifest verifies the published installer, and only it.
python3 -c 'import base64,json,sys; m=json.load(open(sys.argv[1])); sys.stdout.buffer.write(base64.b64decode(next(iter(m["platforms"].values()))["signature"]))' \
  "$tmp/rel/latest.json" > "$tmp/sig"
minisign -V -q -p "$tmp/test.pub" -m "$tmp/rel/$file" -x "$tmp/sig" || fail "signature does not verify"
cp "$tmp/rel/$file" "$tmp/tampered"
printf 'x' >> "$tmp/tampered"
minisign -V -q -p "$tmp/test.pub" -m "$tmp/tampered" -x "$tmp/sig" 2> /dev/null && fail "tampered installer verifies"
cmp -s "$installer" "$tmp/rel/$file" || fail "published installer differs from the package"
printed=$(sed -n 's/^UPDATE_PUBKEY=//p' "$tmp/stdout")
[ "$printed" = "$pubkey" ] || fail "printed key setting: $printed"
# The key id in the comment line is printed without leading zeros, so the
# setting's length varies; what matters is that its key line is the key.
[ "$(printf %s "$printed" | base64 -d | sed -n 2p)" = "$(sed -n 2p "$tmp/test.pub")" ] \
  || fail "key setting does not carry the public key line"
grep -q 'secret\|SECRET' "$tmp/rel/latest.json" && fail "latest.json mentions a secret"
cmp -s "$tmp/rel/$file.minisig" /dev/null && fail "empty signature"

# Refused: another version, a build that trusts another key, plain http,
# no secret key.
refuse() {
  local what=$1; shift
  if env "$@" > /dev/null 2> "$tmp/err"; then fail "$what was accepted"
  elif [ ! -s "$tmp/err" ]; then fail "$what refused without a reason"; fi
}
refuse "another version" VERSION=0.1.8 INSTALLER="$installer" bash -c "$(declare -f release); notes=; tmp=$tmp repo=$repo release"
refuse "a build with another key" INSTALLER="$other_installer" bash -c "$(declare -f release); notes=; tmp=$tmp repo=$repo release"
refuse "http" VERSION=0.1.7 INSTALLER="$installer" MINISIGN_KEY="$tmp/test.key" RELEASE_URL=http://x/ "$repo/packaging/release.sh"
refuse "no key" VERSION=0.1.7 INSTALLER="$installer" MINISIGN_KEY= RELEASE_URL=https://x/ "$repo/packaging/release.sh"

# The signed trusted comment names the product, the version, the platform key
# and the file, so an installed copy can tell which release it was given.
minisign -V -p "$tmp/test.pub" -m "$tmp/rel/$file" -x "$tmp/rel/$file.minisig" > "$tmp/verified" \
  || fail "minisign -V"
comment=$(sed -n 's/^Trusted comment: //p' "$tmp/verified")
[ "$comment" = "tavrilon 0.1.7 linux-$(uname -m) $file" ] || fail "trusted comment: $comment"
# A version or file name that would not read back as one word is refused.
spaced="$tmp/spaced/tavrilon 0.1.7.run"
mkdir -p "$tmp/spaced" && cp "$installer" "$spaced" && cp "$installer.info" "$spaced.info"
refuse "a file name with a blank" INSTALLER="$spaced" bash -c "$(declare -f release); notes=; tmp=$tmp repo=$repo release"

# A build without an update key could never install a later release: making
# one needs UNSIGNED=1, and such a build is never published on the feed.
if package nokey 0.1.7 "" > /dev/null 2> "$tmp/err"; then fail "a package without an update key was made"
elif ! grep -q "UNSIGNED=1" "$tmp/err"; then fail "no-key refusal does not name UNSIGNED=1: $(cat "$tmp/err")"; fi
unsigned=$(UNSIGNED=1 package unsigned 0.1.7 "" 2> "$tmp/err") || fail "UNSIGNED=1 package: $(cat "$tmp/err")"
grep -qi "updates are off" "$tmp/err" || fail "UNSIGNED=1 does not say that updates are off"
refuse "an unsigned build" INSTALLER="$unsigned" bash -c "$(declare -f release); notes=; tmp=$tmp repo=$repo release"

# A release sends the account's token to the service it was built for: a
# package with no service address, or one that is not https, is refused
# before anything is built. (A program given with HOST_BIN was built with its
# own settings; the ones above are.)
for script in package.sh package-windows.sh; do
  for url in "" http://127.0.0.1:8787 http://api.example.com https:// ftp://api.example.com " https://api.example.com"; do
    rm -rf "$tmp/refused"
    if SERVICE_URL=$url UPDATE_PUBKEY=$pubkey BUILD_DIR="$tmp/refused" OUT_DIR="$tmp/refused/package" \
         timeout 30 "$repo/packaging/$script" > /dev/null 2> "$tmp/err"; then
      fail "$script made a package for SERVICE_URL '$url'"
    elif ! grep -q "SERVICE_URL" "$tmp/err"; then
      fail "$script did not refuse SERVICE_URL '$url' at once: $(tail -n 2 "$tmp/err")"
    elif [ -e "$tmp/refused" ]; then
      fail "$script built something for SERVICE_URL '$url' before refusing it"
    fi
  done
done
for url in https://api.example.com HTTPS://api.example.com/v1/ https://127.0.0.1:8443 "https://api.example.com/?region=cn"; do
  SERVICE_URL=$url bash -c '. "$0/packaging/common.sh" && check_service_url package' "$repo" 2> "$tmp/err" \
    || fail "SERVICE_URL '$url' refused: $(cat "$tmp/err")"
done

# Both platforms in one manifest. release.sh reads only the installer and its
# .info, so a stand-in file serves for the Windows one here; the real one is
# built and installed under Wine by make test-windows.
win=$tmp/win/tavrilon-0.1.7-windows-x86_64-setup.exe
mkdir -p "$tmp/win"
printf 'MZ stand-in' > "$win"
printf 'version=0.1.7\nplatform=windows-x86_64\npubkey=%s\n' "$pubkey" > "$win.info"
both() {
  VERSION=0.1.7 MINISIGN_KEY=$tmp/test.key RELEASE_URL=https://releases.example.com/tavrilon/0.1.7/ \
    INSTALLER=$installer RELEASE_DIR=$tmp/both "$@" "$repo/packaging/release.sh"
}
both env WINDOWS_INSTALLER="$win" > /dev/null 2> "$tmp/err" || fail "release of both platforms: $(cat "$tmp/err")"
python3 - "$tmp/both/latest.json" "$(uname -m)" "$file" <<'EOF' || fail "latest.json of both platforms"
import base64, json, sys
path, arch, linux_file = sys.argv[1:]
m = json.load(open(path))
want = {f"linux-{arch}": linux_file, "windows-x86_64": "tavrilon-0.1.7-windows-x86_64-setup.exe"}
if sorted(m["platforms"]) != sorted(want): sys.exit(f"platforms {list(m['platforms'])}")
for key, file in want.items():
    entry = m["platforms"][key]
    if entry["url"] != f"https://releases.example.com/tavrilon/0.1.7/{file}": sys.exit(f"{key} url {entry['url']}")
    if base64.b64decode(entry["signature"]) != open(path.rsplit("/", 1)[0] + f"/{file}.minisig", "rb").read():
        sys.exit(f"{key} signature is not its .minisig file")
EOF
minisign -V -p "$tmp/test.pub" -m "$tmp/both/${win##*/}" -x "$tmp/both/${win##*/}.minisig" > "$tmp/verified" \
  || fail "the Windows installer's signature does not verify"
comment=$(sed -n 's/^Trusted comment: //p' "$tmp/verified")
[ "$comment" = "tavrilon 0.1.7 windows-x86_64 ${win##*/}" ] || fail "Windows trusted comment: $comment"
# By default a release has both: a missing Windows installer is refused, as
# is an unsigned Windows build.
refuse "a release without the Windows installer" WINDOWS_INSTALLER="$tmp/none.exe" bash -c "$(declare -f both); tmp=$tmp repo=$repo installer=$installer both"
grep -q "no windows installer" "$tmp/err" || fail "missing Windows installer: $(cat "$tmp/err")"
printf 'version=0.1.7\nplatform=windows-x86_64\npubkey=\n' > "$win.info"
refuse "an unsigned Windows build" WINDOWS_INSTALLER="$win" bash -c "$(declare -f both); tmp=$tmp repo=$repo installer=$installer both"
grep -q "windows installer's program has no update key" "$tmp/err" || fail "unsigned Windows build: $(cat "$tmp/err")"

if [ "$failures" -gt 0 ]; then
  echo "release test: $failures failure(s)" >&2
  exit 1
fi
echo "release test: passed"
