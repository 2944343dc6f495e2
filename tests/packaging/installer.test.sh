#!/usr/bin/env bash
# The Linux installer in a temporary HOME (with a blank and a quote in its
# path): first install, updates beside the installed version with the
# hand-off arguments, installs that fail and must leave the installed
# version as it was, and removal. A small script stands in for the program and records
# its version, its install-type marker and its arguments.
set -uo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

for v in 0.1.6 0.1.7 0.1.8; do
  HOST_BIN="$repo/tests/packaging/fake-host.sh" VERSION=$v OUT_DIR="$tmp/pkg" UNSIGNED=1 \
    "$repo/packaging/package.sh" > /dev/null 2> "$tmp/package.err" \
    || { cat "$tmp/package.err" >&2; echo "FAIL: packaging $v" >&2; exit 1; }
done
run_file() { echo "$tmp/pkg/tavrilon-$1-linux-$(uname -m).run"; }

export HOME="$tmp/o'k home"
mkdir -p "$HOME"
lib="$HOME/.local/lib/tavrilon"
out="$tmp/started"
export FAKE_HOST_OUT="$out"
unset XDG_DATA_HOME XDG_STATE_HOME

# Runs the installer (or the launcher) and waits for nothing: the program is
# started in its place, so it has finished when the command returns.
install() { rm -f "$out" "$out.args"; "$@" > "$tmp/stdout" 2> "$tmp/stderr"; rc=$?; }
started_version() { sed -n 's/^version=//p' "$out" 2>/dev/null; }
# The arguments the program received, one per line, each in brackets.
started_args() { [ -f "$out.args" ] && xargs -0 -n1 printf '[%s]\n' < "$out.args"; }
expect_args() {
  local want
  want=$(for a in "$@"; do printf '[%s]\n' "$a"; done)
  [ "$(started_args)" = "$want" ] || { fail "arguments: got $(started_args | tr '\n' ' '), want $(echo "$want" | tr '\n' ' ')"; }
}
current() { readlink "$lib/current"; }
# After a failed update the installed version is started in the background.
wait_started() {
  for _ in $(seq 50); do
    [ "$(started_version)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
state_before() { find "$HOME" -path "$HOME/.local/state" -prune -o -print0 | sort -z | xargs -0 stat -c '%n %s %Y' ; readlink "$lib/current"; }

# --- first install, no arguments ---------------------------------------
install sh "$(run_file 0.1.6)"
check "first install exits 0 ($(cat "$tmp/stderr"))" test $rc -eq 0
check "current is 0.1.6" test "$(current)" = 0.1.6
check "program in place" test -x "$lib/0.1.6/tavrilon"
check "no program started by a plain install" test ! -e "$out"
check "marker patched" grep -q 'TAVRILON_UPDATER_BUNDLE_RUN' "$lib/0.1.6/tavrilon"
desktop="$HOME/.local/share/applications/tavrilon.desktop"
check "desktop entry window class" grep -qx 'StartupWMClass=tavrilon' "$desktop"
check "desktop entry icon" grep -qx 'Icon=tavrilon' "$desktop"
check "desktop entry Exec quotes the launcher" grep -qxF "Exec=\"$HOME/.local/bin/tavrilon\"" "$desktop"
for png in "$repo"/icons/hicolor/*x*.png; do
  size=$(basename "$png" .png)
  check "icon $size" cmp -s "$png" "$HOME/.local/share/icons/hicolor/$size/apps/tavrilon.png"
done
check "scalable icon" test -f "$HOME/.local/share/icons/hicolor/scalable/apps/tavrilon.svg"
install "$HOME/.local/bin/tavrilon" "two words" --flag
check "launcher starts 0.1.6" test "$(started_version)" = 0.1.6
expect_args "two words" --flag

# --- updates: the hand-off arguments per mode ----------------------------
# mode flags | restart arguments (tab separated) | output expected
cases=(
  "/P /R|--profile	a b	|yes"
  "/S /R|-x|no"
  "|/S	a  b|yes"
)
for c in "${cases[@]}"; do
  IFS='|' read -r flags argline output <<< "$c"
  IFS=$'\t' read -r -a args <<< "$argline"
  # A trailing empty argument is kept by read only as an empty last field.
  [[ $argline == *$'\t' ]] && args+=("")
  before=$(current)
  # shellcheck disable=SC2086
  install "$(run_file 0.1.7)" $flags /UPDATE /ARGS "${args[@]}"
  check "update [$flags] exits 0 ($(cat "$tmp/stderr"))" test $rc -eq 0
  check "update [$flags] started 0.1.7" test "$(started_version)" = 0.1.7
  expect_args "${args[@]}"
  check "update [$flags] switched" test "$(current)" != "$before"
  check "update [$flags] kept the version before it" test -x "$lib/$before/tavrilon"
  if [ "$output" = yes ]; then check "[$flags] reports progress" test -s "$tmp/stdout"
  else check "[$flags] is silent" test ! -s "$tmp/stdout"; fi
done
check "only the current and the previous version remain" \
  test "$(find "$lib" -mindepth 1 -maxdepth 1 ! -name current ! -name .lock | wc -l)" -eq 2
install "$HOME/.local/bin/tavrilon"
check "launcher starts 0.1.7" test "$(started_version)" = 0.1.7

# --- failed installs leave the installed version -------------------------
good=$(current)
damaged="$tmp/damaged.run"
cp "$(run_file 0.1.8)" "$damaged"
size=$(stat -c %s "$damaged")
printf '\x00\xff' | dd of="$damaged" bs=1 seek=$((size - 40)) conv=notrunc status=none
truncated="$tmp/truncated.run"
head -c $((size / 2)) "$(run_file 0.1.8)" > "$truncated"
for bad in "$damaged" "$truncated"; do
  snapshot=$(state_before)
  install sh "$bad" /P /R /UPDATE /ARGS kept
  check "$(basename "$bad") fails" test $rc -ne 0
  check "$(basename "$bad") says why" grep -q damaged "$tmp/stderr"
  check "$(basename "$bad") changes nothing" test "$(state_before)" = "$snapshot"
  check "$(basename "$bad") starts the installed version again" wait_started 0.1.7
  expect_args kept
done

# The launcher's place is taken by a folder: the program is unpacked, then
# the install fails before the switch.
mv "$HOME/.local/bin/tavrilon" "$tmp/launcher"
mkdir -p "$HOME/.local/bin/tavrilon/in-the-way"
install "$(run_file 0.1.8)" /S /R /UPDATE /ARGS kept
check "blocked install fails" test $rc -ne 0
check "blocked install reports it even when quiet" test -s "$tmp/stderr"
check "blocked install keeps current" test "$(current)" = "$good"
check "blocked install leaves no 0.1.8" test ! -e "$lib/0.1.8"
check "blocked install leaves no unpack folder" test -z "$(find "$lib" -maxdepth 1 -name '.install-*')"
check "blocked install starts the installed version again" wait_started 0.1.7
expect_args kept
rm -rf "$HOME/.local/bin/tavrilon"
mv "$tmp/launcher" "$HOME/.local/bin/tavrilon"
install "$HOME/.local/bin/tavrilon" after
check "the installed version still runs" test "$(started_version)" = 0.1.7

snapshot=$(state_before)
install "$(run_file 0.1.8)" /X
check "unknown option exits 2" test $rc -eq 2
check "unknown option changes nothing" test "$(state_before)" = "$snapshot"

# --- a cut-short installer is no uninstaller --------------------------------
# Cut at the end of its script, inside it, or a few lines in: it must refuse
# with a clear line and touch nothing, whatever the arguments.
header_bytes=$(sed -n 's/^HEADER_BYTES=\([0-9]*\).*/\1/p' "$(run_file 0.1.8)" | head -n 1)
check "the header names its size" test -n "$header_bytes"
for cut in "$header_bytes" $((header_bytes - 300)) 400; do
  head -c "$cut" "$(run_file 0.1.8)" > "$tmp/cut.run"
  for flags in "" "/S /UNINSTALL" "/P /R /UPDATE /ARGS kept"; do
    snapshot=$(state_before)
    # shellcheck disable=SC2086
    install sh "$tmp/cut.run" $flags
    check "cut at $cut [$flags] fails" test $rc -ne 0
    check "cut at $cut [$flags] says it is damaged ($(cat "$tmp/stderr"))" grep -q "damaged" "$tmp/stderr"
    check "cut at $cut [$flags] changes nothing" test "$(state_before)" = "$snapshot"
  done
done
# A damaged payload is refused before anything is written, the log included.
rm -rf "$HOME/.local/state"
install sh "$damaged" /S
check "damaged installer fails" test $rc -ne 0
check "damaged installer writes no log" test ! -e "$HOME/.local/state"
install sh "$damaged" /S /UNINSTALL
check "damaged installer does not uninstall" test $rc -ne 0 -a "$(current)" = "$good"

# And then it installs.
install "$(run_file 0.1.8)" /S
check "0.1.8 installs after the failures" test "$(current)" = 0.1.8
check "0.1.8 installed quietly starts nothing" test ! -e "$out"

# --- one installer at a time -------------------------------------------------
# Another installer holds the install folder's lock: this one waits a moment,
# then refuses and changes nothing; once the lock is free it installs.
hold_lock() {
  flock "$lib/.lock" sleep "$1" &
  holder=$!
  for _ in $(seq 50); do flock -n "$lib/.lock" true || return 0; sleep 0.1; done
  fail "the test could not take the lock"
}
good=$(current)
hold_lock 5
snapshot=$(state_before)
SECONDS=0
TAVRILON_INSTALL_LOCK_WAIT=1 install "$(run_file 0.1.8)" /S /R /UPDATE /ARGS kept
check "a second installer fails" test $rc -ne 0
check "a second installer says why ($(cat "$tmp/stderr"))" grep -q "another Tavrilon installer" "$tmp/stderr"
check "a second installer changes nothing $(diff <(echo "$snapshot") <(state_before))" test "$(state_before)" = "$snapshot"
check "a second installer gives up after its wait" test "$SECONDS" -lt 4
TAVRILON_INSTALL_LOCK_WAIT=1 install "$lib/current/uninstall"
check "the uninstaller waits for the lock too" test $rc -ne 0 -a "$(current)" = "$good"
kill "$holder" 2> /dev/null; wait "$holder" 2> /dev/null
hold_lock 1
install "$(run_file 0.1.8)" /S
check "an installer that waited briefly installs ($(cat "$tmp/stderr"))" test $rc -eq 0 -a "$(current)" != "$good"
wait "$holder" 2> /dev/null
# Two at once, as from a double click: both finish, one after the other.
rm -f "$out"
"$(run_file 0.1.8)" /S > /dev/null 2>&1 & first=$!
"$(run_file 0.1.8)" /S > /dev/null 2>&1 & second=$!
wait "$first"; r1=$?
wait "$second"; r2=$?
check "two installers at once both succeed ($r1 $r2)" test $r1 -eq 0 -a $r2 -eq 0
check "two installers at once leave a runnable version" test -x "$lib/current/tavrilon"
check "two installers at once leave no unpack folder" test -z "$(find "$lib" -maxdepth 1 -name '.install-*')"

# --- uninstall -------------------------------------------------------------
data="$HOME/.local/share/com.tavrilon.app"
mkdir -p "$data" "$HOME/.cache/com.tavrilon.app"
echo key > "$data/session.key"
cp /bin/sleep "$lib/current/sleeper"
"$lib/current/sleeper" 30 &
sleeper=$!
snapshot=$(state_before)
install "$lib/current/uninstall"
check "uninstall refuses while the program runs" test $rc -ne 0
check "refused uninstall says why" grep -q "running" "$tmp/stderr"
check "refused uninstall changes nothing" test "$(state_before)" = "$snapshot"
kill "$sleeper"; wait "$sleeper" 2> /dev/null
rm "$lib/current/sleeper"

install "$lib/current/uninstall"
check "uninstall exits 0 ($(cat "$tmp/stderr"))" test $rc -eq 0
check "program removed" test ! -e "$lib"
check "launcher removed" test ! -e "$HOME/.local/bin/tavrilon"
check "menu entry removed" test ! -e "$desktop"
check "icons removed" test -z "$(find "$HOME/.local/share/icons" -name 'tavrilon.*')"
check "cache removed" test ! -e "$HOME/.cache/com.tavrilon.app"
check "the user's data stays" test -f "$data/session.key"
check "uninstall says where the data is" grep -qF "$data" "$tmp/stdout"

# From the installer, quietly; a launcher someone else put there stays.
install "$(run_file 0.1.8)" /S
echo '#!/bin/sh' > "$HOME/.local/bin/tavrilon"
install "$(run_file 0.1.8)" /S /UNINSTALL
check "installer uninstalls" test $rc -eq 0 -a ! -e "$lib"
check "quiet uninstall prints nothing" test ! -s "$tmp/stdout"
check "a launcher not ours stays" test "$(cat "$HOME/.local/bin/tavrilon")" = '#!/bin/sh'

if [ "$failures" -gt 0 ]; then
  echo "installer test: $failures failure(s)" >&2
  exit 1
fi
echo "installer test: passed"
