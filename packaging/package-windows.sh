#!/usr/bin/env bash
# Cross-builds the release tavrilon.exe (mingw-w64, automation off) and wraps
# it, with WebView2Loader.dll, in the per-user NSIS installer
# (packaging/windows/tavrilon.nsi).
#
# Settings (environment; `make package-windows` passes its variables):
#   SERVICE_URL, UPDATE_ENDPOINT, UPDATE_PUBKEY, UNSIGNED, VERSION  as for package.sh
#   BUILD_DIR      release build folder (default build-windows-release)
#   OUT_DIR        where the installer goes (default $BUILD_DIR/package)
#   HOST_BIN       package this tavrilon.exe instead of building one (built
#                  for VERSION); WebView2Loader.dll is taken from beside it
#   SIGN_COMMAND   a command run on each program before it is packaged and on
#                  the installer, with the file's path as its last argument
#                  (Authenticode; empty: not signed, see packaging/README.md)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"
. packaging/common.sh

project_version=$(sed -n 's/^project(tavrilon VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
VERSION=${VERSION:-$project_version}
BUILD_DIR=${BUILD_DIR:-build-windows-release}
case $BUILD_DIR in /*) ;; *) BUILD_DIR=$repo/$BUILD_DIR ;; esac
OUT_DIR=${OUT_DIR:-$BUILD_DIR/package}
APP_ID=com.tavrilon.app

[[ $VERSION =~ ^v*(([0-9]+)\.([0-9]+)\.([0-9]+)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?)$ ]] \
  || { echo "package-windows: VERSION '$VERSION' is not a semantic version" >&2; exit 1; }
VERSION=${BASH_REMATCH[1]}
# The version block holds four numbers of 16 bits each.
for n in "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}" "${BASH_REMATCH[4]}"; do
  ((10#$n <= 65535)) || { echo "package-windows: $VERSION does not fit a Windows version block" >&2; exit 1; }
done
version4="$((10#${BASH_REMATCH[2]})).$((10#${BASH_REMATCH[3]})).$((10#${BASH_REMATCH[4]})).0"

check_update_key package-windows
# The service's address is compiled into the program built here; one given
# with HOST_BIN was built with its own.
[ -n "${HOST_BIN:-}" ] || check_service_url package-windows

command -v makensis > /dev/null || scripts/windows/build-deps.sh
if [ -z "${HOST_BIN:-}" ]; then
  scripts/windows/build-deps.sh
  build_release_ui "$BUILD_DIR"
  cmake -S . -B "$BUILD_DIR" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRILON_BUILD_TESTS=OFF \
    -DTAVRILON_AUTOMATION=OFF -DTAVRILON_BENCH_HOOKS=OFF -DTAVRILON_DEV_SERVER_URL= -DTAVRILON_UPDATE_CA_FILE= \
    -DTAVRILON_VERSION="$VERSION" \
    -DTAVRILON_DIST_DIR="$BUILD_DIR/dist" \
    -DTAVRILON_SERVICE_URL="${SERVICE_URL:-}" -DTAVRILON_UPDATE_ENDPOINT="${UPDATE_ENDPOINT:-}" \
    -DTAVRILON_UPDATE_PUBKEY="${UPDATE_PUBKEY:-}" > /dev/null
  cmake --build "$BUILD_DIR" -j2 --target tavrilon
  HOST_BIN=$BUILD_DIR/tavrilon.exe
fi
[ -f "$HOST_BIN" ] || { echo "package-windows: no program at $HOST_BIN" >&2; exit 1; }
loader=$(dirname "$HOST_BIN")/WebView2Loader.dll
[ -f "$loader" ] || { echo "package-windows: no WebView2Loader.dll beside $HOST_BIN" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
mkdir -p "$stage"
cp "$HOST_BIN" "$stage/tavrilon.exe"
cp "$loader" "$stage/WebView2Loader.dll"
chmod u+w "$stage"/*
x86_64-w64-mingw32-strip --strip-debug "$stage/tavrilon.exe"

# The install type NSS ("nsis").
mark_install_type "$stage/tavrilon.exe" NSS package-windows

sign() {
  [ -n "${SIGN_COMMAND:-}" ] || return 0
  # The command is the build's own setting, split into words as given.
  # shellcheck disable=SC2086
  ${SIGN_COMMAND} "$1" || { echo "package-windows: SIGN_COMMAND failed on $1" >&2; exit 1; }
}
sign "$stage/tavrilon.exe"

mkdir -p "$OUT_DIR"
installer=$OUT_DIR/tavrilon-$VERSION-windows-x86_64-setup.exe
makensis -V2 -WX -NOCD -DVERSION="$VERSION" -DVERSION4="$version4" -DSTAGE="$stage" \
  -DOUTFILE="$installer.tmp" -DICON="$repo/icons/icon.ico" -DAPP_ID="$APP_ID" \
  ${SIGN_COMMAND:+-DUNINST_SIGN="$SIGN_COMMAND"} \
  "$repo/packaging/windows/tavrilon.nsi" > "$work/makensis.log" \
  || { cat "$work/makensis.log" >&2; exit 1; }
sign "$installer.tmp"
mv -f "$installer.tmp" "$installer"
{
  printf 'version=%s\nplatform=%s\n' "$VERSION" windows-x86_64
  printf 'pubkey=%s\n' "${UPDATE_PUBKEY:-}"
} > "$installer.info"
echo "$installer"
