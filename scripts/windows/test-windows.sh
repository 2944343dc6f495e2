#!/usr/bin/env bash
# The Windows program, the core and their tests, cross-built for 64-bit
# Windows and run under Wine (make test-windows). The libraries and the
# WebView2 SDK come from build-deps.sh's cache; Wine runs in a private prefix
# inside the build folder: the core's tests without a display, the program
# and its window layer on an Xvfb display (tests/windows/window_tests.sh).
#
#   WIN_BUILD           the build folder (default build-windows)
#   TAVRILON_WIN_DEPS   the library cache (default ~/.cache/tavrilon-win-deps)
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD="${WIN_BUILD:-build-windows}"
export TAVRILON_WIN_DEPS="${TAVRILON_WIN_DEPS:-$HOME/.cache/tavrilon-win-deps}"

scripts/windows/build-deps.sh

mkdir -p "$BUILD"
export WINEPREFIX="$PWD/$BUILD/wineprefix"
export WINEDEBUG=-all
# No prompts to fetch Wine's .NET and HTML engines: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

# One Wine server for the whole run, so that each test process starts in a
# fraction of a second instead of booting Wine again. Its helper processes
# must not hold CTest's output pipes open, hence the redirections.
[ -f "$WINEPREFIX/system.reg" ] || echo "Creating the Wine prefix $WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p600 </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wineboot -i </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

cmake -S . -B "$BUILD" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j2
(cd "$BUILD" && ctest --output-on-failure -j2)

# The program and its window layer need a display: a new Wine server on an
# Xvfb display of its own (the one above runs without any).
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1 || true
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  wineserver -p60 </dev/null >/dev/null 2>&1
  trap "wineserver -k </dev/null >/dev/null 2>&1 || true" EXIT
  tests/windows/window_tests.sh "$1"' window-tests "$BUILD"

# Small screens: the window fits the work area of a laptop's screen.
for screen in 1366x768 1280x720; do
  wineserver -w </dev/null >/dev/null 2>&1 || true
  xvfb-run -a -s "-screen 0 ${screen}x24" bash -c '
    wineserver -p60 </dev/null >/dev/null 2>&1
    trap "wineserver -k </dev/null >/dev/null 2>&1 || true" EXIT
    tests/windows/window_tests.sh "$1" small' window-tests "$BUILD"
done

# The installer, the update hand-off and the uninstaller: a release build and
# a Wine prefix of their own (build-windows-installer), on a display.
WIN_BUILD="$BUILD" xvfb-run -a -s "-screen 0 1280x800x24" tests/packaging/windows-installer.test.sh
