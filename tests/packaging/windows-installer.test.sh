#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix of its own: a cut-short file
# refuses; a silent install puts the files, the shortcut and the Uninstall
# entry in place and the installed tavrilon.exe starts; a second install keeps
# the data folder; the installer waits for a running Tavrilon and holds an
# install lock; the update hand-off from the core's updater, against a local
# HTTPS feed, installs and starts the new version with the passed arguments
# (and a tampered installer, or one signed for another version, is refused
# with the old one left in place); the silent uninstall removes everything
# but the data folder.
#
# Run by scripts/windows/test-windows.sh after the core's tests, on an Xvfb
# display (the program's dialog and the installer's windows need one).
#   WIN_BUILD      the Windows test build holding the helper programs
#                  (default build-windows)
#   PKG_BUILD      the release build and Wine prefix of this test
#                  (default build-windows-installer)
set -uo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$repo"
WIN_BUILD=$(realpath -m "${WIN_BUILD:-build-windows}")
PKG_BUILD=$(realpath -m "${PKG_BUILD:-build-windows-installer}")
probe=$WIN_BUILD/tests/installer_probe.exe
driver=$WIN_BUILD/tests/update_handoff.exe
for f in "$probe" "$driver"; do
  [ -f "$f" ] || { echo "FAIL: no $f (built by make test-windows)" >&2; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display (run under xvfb-run)" >&2; exit 1; }

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "--- $*"; }

mkdir -p "$PKG_BUILD"
keys=$PKG_BUILD/keys
mkdir -p "$keys"
# Throw-away signing key and feed certificates, made once per build folder.
[ -f "$keys/minisign.pub" ] || minisign -G -W -p "$keys/minisign.pub" -s "$keys/minisign.key" > /dev/null
if [ ! -f "$keys/server.pem" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Tavrilon installer test CA" \
    -keyout "$keys/ca.key" -out "$keys/ca.pem" 2> /dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$keys/server.key" \
    -out "$keys/server.csr" 2> /dev/null
  printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$keys/server.ext"
  openssl x509 -req -in "$keys/server.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" -CAcreateserial \
    -days 30 -extfile "$keys/server.ext" -out "$keys/server.pem" 2> /dev/null
fi
pubkey=$(base64 -w0 "$keys/minisign.pub")
port=${INSTALLER_FEED_PORT:-18543}

[ -d ui/node_modules ] || npm --prefix ui ci --no-audit --no-fund > /dev/null
# Two releases from one build folder; only the version header's users are
# compiled again for the second.
step "building the installers of 0.1.6 and 0.1.7"
for v in 0.1.6 0.1.7; do
  # No service is reached here: its address is https on a name that never
  # resolves.
  BUILD_DIR=$PKG_BUILD VERSION=$v UPDATE_PUBKEY=$pubkey UPDATE_ENDPOINT="https://localhost:$port/latest.json" \
    SERVICE_URL=https://service.invalid \
    packaging/package-windows.sh > "$PKG_BUILD/package-$v.log" 2>&1 \
    || { cat "$PKG_BUILD/package-$v.log" >&2; echo "FAIL: package-windows $v" >&2; exit 1; }
done
old=$PKG_BUILD/package/tavrilon-0.1.6-windows-x86_64-setup.exe
new=$PKG_BUILD/package/tavrilon-0.1.7-windows-x86_64-setup.exe
ls -l "$old" "$new"

export WINEPREFIX=$PKG_BUILD/wineprefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p600 < /dev/null > /dev/null 2>&1
feed_pid=
cleanup() {
  [ -n "$feed_pid" ] && kill "$feed_pid" 2> /dev/null
  wineserver -k < /dev/null > /dev/null 2>&1 || true
}
trap cleanup EXIT
wineboot -i < /dev/null > /dev/null 2>&1
w() { wine "$@" < /dev/null 2> /dev/null | tr -d '\r'; }
local_app_data=$(w cmd /c echo %LOCALAPPDATA%)
lad=$(winepath -u "$local_app_data" 2> /dev/null)
app_data=$(w cmd /c echo %APPDATA%)
install_dir=$lad/Programs/Tavrilon
win_install_dir="$local_app_data\\Programs\\Tavrilon"
shortcut="$(winepath -u "$app_data" 2> /dev/null)/Microsoft/Windows/Start Menu/Programs/Tavrilon.lnk"
data_dir=$lad/com.tavrilon.app
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrilon'
reg_value() { w reg query "$key" /v "$1" | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }
# A value of the Uninstall key as the one listing above shows it.
listed_value() { sed -n "s/^ *$1 *REG_[A-Z_]* *//p" "$PKG_BUILD/uninstall-key.txt"; }
log_text() { iconv -f UTF-16LE -t UTF-8 "$install_dir/installer.log" 2> /dev/null; }
installed_version() { w "$probe" version "$win_install_dir\\tavrilon.exe"; }

# Starts the installed program, reads its dialog and presses Escape.
run_program() {
  w "$win_install_dir\\tavrilon.exe" "$@" &
  local program=$!
  w "$probe" dialog 30 > "$PKG_BUILD/dialog.txt"
  wait "$program"
}

step "a cut-short installer refuses to install"
# Short by a few bytes, the installer's own check refuses it, even when told
# not to check (/NCRC); short by more, Windows does not start it at all.
size=$(stat -c %s "$old")
for cut in "100:/S" "100:/NCRC /S" "$((size / 4)):/S"; do
  head -c $((size - ${cut%%:*})) "$old" > "$PKG_BUILD/cut-short.exe"
  # shellcheck disable=SC2086
  wine "$PKG_BUILD/cut-short.exe" ${cut#*:} < /dev/null > /dev/null 2>&1
  status=$?
  echo "short by ${cut%%:*} bytes, ${cut#*:}: exit status $status"
  [ "$status" != 0 ] || fail "a cut-short installer (${cut%%:*} bytes, ${cut#*:}) ended with 0"
  [ ! -e "$install_dir" ] || fail "a cut-short installer (${cut%%:*} bytes, ${cut#*:}) wrote $install_dir"
done

step "silent install of 0.1.6"
wine "$old" /S < /dev/null > /dev/null 2>&1 || fail "installer /S: exit status $?"
listing=$(cd "$install_dir" 2> /dev/null && ls -A | tr '\n' ' ')
echo "in $win_install_dir: $listing"
[ "$listing" = "installer.log tavrilon.exe uninstall.exe WebView2Loader.dll " ] \
  || [ "$listing" = "WebView2Loader.dll installer.log tavrilon.exe uninstall.exe " ] \
  || fail "installed files: $listing"
grep -q TAVRILON_UPDATER_BUNDLE_NSS "$install_dir/tavrilon.exe" || fail "the installed program is not marked NSS"
[ "$(installed_version)" = 0.1.6 ] || fail "installed version block: $(installed_version)"
cmp -s "$install_dir/WebView2Loader.dll" "$PKG_BUILD/WebView2Loader.dll" || fail "WebView2Loader.dll differs from the build's"
w "$probe" shortcut "$(winepath -w "$shortcut" 2> /dev/null)" > "$PKG_BUILD/shortcut.txt"
cat "$PKG_BUILD/shortcut.txt"
grep -qxF "target: $win_install_dir\\tavrilon.exe" "$PKG_BUILD/shortcut.txt" || fail "shortcut target"
w reg query "$key" | tee "$PKG_BUILD/uninstall-key.txt"
for pair in "DisplayName=Tavrilon" "DisplayVersion=0.1.6" "Publisher=Tavrilon" \
  "DisplayIcon=\"$win_install_dir\\tavrilon.exe\",0" "InstallLocation=$win_install_dir" \
  "UninstallString=\"$win_install_dir\\uninstall.exe\"" \
  "QuietUninstallString=\"$win_install_dir\\uninstall.exe\" /S" "NoModify=0x1" "NoRepair=0x1"; do
  value=$(listed_value "${pair%%=*}")
  [ "$value" = "${pair#*=}" ] || fail "Uninstall ${pair%%=*}: '$value'"
done
size=$(listed_value EstimatedSize)
kib=$(( ($(stat -c %s "$install_dir/tavrilon.exe") + $(stat -c %s "$install_dir/WebView2Loader.dll")) / 1024 ))
(( size >= kib && size <= kib + 1024 )) || fail "EstimatedSize $size for $kib KiB of files"

step "the installed program starts"
run_program --profile "a b"
status=$?
cat "$PKG_BUILD/dialog.txt"
grep -qxF "program: $win_install_dir\\tavrilon.exe" "$PKG_BUILD/dialog.txt" || fail "not the installed program"
grep -q "WebView2" "$PKG_BUILD/dialog.txt" || fail "no runtime dialog"
grep -qx "exit status: 101" "$PKG_BUILD/dialog.txt" || fail "the program's exit status"

step "a second install keeps the data folder"
mkdir -p "$data_dir"
printf 'signed in' > "$data_dir/user-data"
wine "$old" /S < /dev/null > /dev/null 2>&1 || fail "second install: exit status $?"
[ "$(cat "$data_dir/user-data" 2> /dev/null)" = "signed in" ] || fail "the second install lost the data folder"
[ -f "$install_dir/tavrilon.exe" ] || fail "the second install lost the program"

step "the installer waits for a running Tavrilon and holds the install lock"
w "$win_install_dir\\tavrilon.exe" &
program=$!
sleep 2
wine "$old" /S < /dev/null > /dev/null 2>&1 &
first=$!
sleep 3
kill -0 "$first" 2> /dev/null || fail "the installer did not wait for the running program"
start=$SECONDS
wine "$old" /S < /dev/null > /dev/null 2>&1
status=$?
waited=$((SECONDS - start))
[ "$status" != 0 ] || fail "a second installer ran beside the first"
((waited >= 9)) || fail "the second installer gave up after $waited s, not after waiting for the lock"
log_text | grep -q "Another Tavrilon installer or uninstaller is running" || fail "the lock refusal is not in the log"
echo "second installer: exit status $status after $waited s"
w "$probe" dialog 30 > /dev/null
wait "$program"
wait "$first" || fail "the waiting installer: exit status $?"
log_text | grep -q "waiting for the running Tavrilon to end" || fail "the wait is not in the log"

step "update hand-off: refused releases leave 0.1.6 in place"
# The feed's CA goes into this prefix's root store only. (Wine's Schannel was
# seen to accept the feed without it, so this run does not show that Windows
# checks the certificate; libcurl is told to.)
w "$probe" trust-ca "$(winepath -w "$keys/ca.pem" 2> /dev/null)" || fail "trust-ca"
feed=$PKG_BUILD/feed
rm -rf "$feed"
PLATFORMS=windows WINDOWS_INSTALLER=$new VERSION=0.1.7 MINISIGN_KEY=$keys/minisign.key \
  RELEASE_URL="https://localhost:$port/good/" RELEASE_DIR=$feed/good NOTES="Windows update test" \
  packaging/release.sh > /dev/null || fail "release.sh"
setup=${new##*/}
# The bytes changed after signing.
mkdir -p "$feed/tampered" "$feed/other"
cp "$feed/good/$setup" "$feed/tampered/$setup"
printf 'x' >> "$feed/tampered/$setup"
sed "s|/good/|/tampered/|" "$feed/good/latest.json" > "$feed/tampered/latest.json"
# A genuine 0.1.7 installer offered as 0.1.8.
sed 's|"version": "0.1.7"|"version": "0.1.8"|' "$feed/good/latest.json" > "$feed/other/latest.json"
python3 - "$feed" "$keys/server.pem" "$keys/server.key" "$port" <<'EOF' &
import functools, http.server, ssl, sys
root, cert, key, port = sys.argv[1:]
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
handler = functools.partial(Quiet, directory=root)
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
EOF
feed_pid=$!
# Python comes up slowly on a busy machine: wait until the feed answers.
for _ in $(seq 150); do
  (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && break
  sleep 0.2
done
# The stand-in program, run with arguments the new version must get again.
# Its output goes to a file: the installer it starts inherits its streams.
handoff() {
  TAVRILON_TEST_VERSION=0.1.6 TAVRILON_TEST_ENDPOINT="https://localhost:$port/$1/latest.json" \
    TAVRILON_TEST_PUBKEY=$pubkey wine "$driver" --profile "a b" "" 'c:\path with\' \
    < /dev/null > "$PKG_BUILD/handoff-$1.txt" 2> /dev/null
  local status=$?
  tr -d '\r' < "$PKG_BUILD/handoff-$1.txt"
  return $status
}
for case in "tampered:The signature verification failed" \
  "other:The installer is signed as release 0.1.7, but the feed offered it as release 0.1.8"; do
  name=${case%%:*}
  want=${case#*:}
  out=$(handoff "$name")
  echo "$out" | sed "s/^/$name: /"
  reason=$(echo "$out" | sed -n 's/^refused: //p')
  [ -n "$reason" ] || fail "$name: not refused"
  [ -z "$want" ] || [ "$reason" = "$want" ] || fail "$name: reason '$reason'"
  echo "$out" | grep -q "^hand-off" && fail "$name: handed over"
  [ "$(installed_version)" = 0.1.6 ] || fail "$name: installed version is now $(installed_version)"
  [ "$(reg_value DisplayVersion)" = 0.1.6 ] || fail "$name: Uninstall entry changed"
done

step "update hand-off: 0.1.7 installed and started with the arguments"
handoff good > "$PKG_BUILD/handoff.txt" &
driver_pid=$!
# The installer runs on after the program has ended, and starts the new one.
w "$probe" dialog 90 > "$PKG_BUILD/dialog.txt"
wait "$driver_pid" || fail "the stand-in program ended with $? after the hand-off"
out=$(cat "$PKG_BUILD/handoff.txt")
echo "$out"
echo "$out" | grep -qx "update: 0.1.6 -> 0.1.7" || fail "no update found"
line=$(echo "$out" | sed -n 's/^hand-off command line: //p')
[ "$line" = '/P /R /UPDATE /ARGS --profile "a b" "" "c:\path with\\"' ] || fail "hand-off command line: $line"
cat "$PKG_BUILD/dialog.txt"
grep -qxF "command line: \"$win_install_dir\\tavrilon.exe\" --profile \"a b\" \"\" \"c:\\path with\\\\\"" \
  "$PKG_BUILD/dialog.txt" || fail "the new version's command line"
grep -qx "exit status: 101" "$PKG_BUILD/dialog.txt" || fail "the new version did not run"
[ "$(installed_version)" = 0.1.7 ] || fail "installed version after the update: $(installed_version)"
[ "$(reg_value DisplayVersion)" = 0.1.7 ] || fail "Uninstall DisplayVersion after the update"
log_text | grep -F "installing 0.1.7: " | tail -1 | sed 's/^/installer log: /'
log_text | grep -qF '/P /R /UPDATE /ARGS --profile "a b" "" "c:\path with\\"' || fail "the installer's command line"
[ "$(cat "$data_dir/user-data" 2> /dev/null)" = "signed in" ] || fail "the update lost the data folder"

step "silent uninstall keeps only the data folder"
wine "$win_install_dir\\uninstall.exe" /S < /dev/null > /dev/null 2>&1 || fail "uninstall /S: exit status $?"
# The uninstaller runs on from a copy of itself in the temporary folder.
for _ in $(seq 60); do [ -e "$install_dir" ] || break; sleep 0.5; done
[ ! -e "$install_dir" ] || fail "left behind: $(ls -A "$install_dir")"
[ ! -e "$shortcut" ] || fail "the shortcut is left"
w reg query "$key" > /dev/null 2>&1 && fail "the Uninstall entry is left"
[ "$(cat "$data_dir/user-data" 2> /dev/null)" = "signed in" ] || fail "the uninstaller removed the data folder"

if [ "$failures" -gt 0 ]; then
  echo "Windows installer test: $failures failure(s)" >&2
  exit 1
fi
echo "Windows installer test: passed"
