#!/usr/bin/env bash
# The Windows program and its window layer under Wine, on the X display
# this runs on (test-windows.sh starts it under xvfb-run).
#   window_tests.sh <build folder>         everything
#   window_tests.sh <build folder> small   only the window on this (small) screen
# Needs WINEPREFIX set; artifacts (the dialog's screenshot, the logs) go to
# <build folder>/artifacts.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
ART="$BUILD/artifacts"
mkdir -p "$ART"
failed=0
step() { printf '\n== %s\n' "$*"; }
fail() { echo "FAIL: $*"; failed=1; }

# Xvfb runs no window manager: Wine's windows are its own, so that hiding
# one does not wait for a manager that never answers.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1

# One case of layer_test (its log in the artifacts); it passes when it
# reports no failure.
layer_case() {
  local log="$ART/layer_test-$1${2:-}.log"
  echo "-- layer_test $1"
  # A case that hangs fails instead of holding up the run.
  timeout 300 wine "$BUILD/tests-windows/layer_test.exe" "$1" >"$log" 2>&1 || true
  cat "$log"
  grep -q '^0 failed' "$log" || fail "layer_test $1"
}

if [ "${2:-}" = small ]; then
  screen=$(xdpyinfo 2>/dev/null | awk '/dimensions:/ {print $2}')
  step "the window on a ${screen:-small} screen"
  layer_case small "-${screen:-screen}"
  exit $failed
fi

step "import table of tavrilon.exe"
imports=$(x86_64-w64-mingw32-objdump -p "$BUILD/tavrilon.exe" | awk '/DLL Name:/ {print $3}' | sort -u)
echo "$imports"
# What every Windows 10 carries; the loader DLL ships beside the program.
shopt -s nocasematch
system='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|shlwapi|comctl32|dwmapi|bcrypt|crypt32|ws2_32|msvcrt|api-ms-win-[a-z0-9-]+)\.dll$'
while read -r dll; do
  [[ "$dll" =~ $system ]] || [ "$dll" = WebView2Loader.dll ] || fail "tavrilon.exe imports $dll"
done <<<"$imports"
[ -f "$BUILD/WebView2Loader.dll" ] || fail "no WebView2Loader.dll beside tavrilon.exe"

step "no WebView2 runtime: the task dialog, then 101"
shot_request="$ART/.shot-request" shot_done="$ART/.shot-done"
rm -f "$shot_request" "$shot_done" "$ART/runtime-missing-dialog.png"
wine "$BUILD/tests-windows/dialog_probe.exe" "$(winepath -w "$BUILD/tavrilon.exe")" \
  "$(winepath -w "$shot_request")" "$(winepath -w "$shot_done")" >"$ART/dialog_probe.log" 2>&1 &
probe=$!
for _ in $(seq 600); do
  [ -f "$shot_request" ] && break
  kill -0 "$probe" 2>/dev/null || break
  sleep 0.1
done
if [ -f "$shot_request" ]; then
  import -window root "$ART/runtime-missing-dialog.png" && echo "screenshot: $ART/runtime-missing-dialog.png"
fi
touch "$shot_done"
wait "$probe" || fail "the runtime-missing dialog"
cat "$ART/dialog_probe.log"
rm -f "$shot_request" "$shot_done"

step "the layer against a double of the web view"
for case in scenario retry give-up exit restart restart-stuck browser save save-exit save-page; do
  layer_case "$case"
done
# Giving up says why, on the standard error stream.
grep -q 'the web view could not be created (0x8007139F, 5 tries)' "$ART/layer_test-give-up.log" ||
  fail "creation gave up without saying why"

step "a second start on the same data folder opens a second window"
first_log="$ART/instance-first.log" second_log="$ART/instance-second.log"
wine "$BUILD/tests-windows/layer_test.exe" instance >"$first_log" 2>&1 &
first=$!
for _ in $(seq 300); do
  grep -q '^ready' "$first_log" && break
  sleep 0.1
done
wine "$BUILD/tests-windows/layer_test.exe" second >"$second_log" 2>&1 || fail "the second start ended with $?"
wait "$first" || fail "the first program"
cat "$first_log" "$second_log"
grep -q '^saw the second window' "$first_log" || fail "the first program did not see a second window"
folder=$(grep '^folder ' "$first_log" || true)
[ -n "$folder" ] && [ "$folder" = "$(grep '^folder ' "$second_log" || true)" ] || fail "the two used different data folders"

exit $failed
