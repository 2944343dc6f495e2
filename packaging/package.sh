#!/usr/bin/env bash
# Builds the release host and wraps it in a self-extracting installer for the
# current user (see installer-header.sh).
#
# Settings (environment; `make package` passes its variables):
#   SERVICE_URL, UPDATE_ENDPOINT, UPDATE_PUBKEY  build settings of the host;
#                  SERVICE_URL must be the service's https address
#   UNSIGNED=1     allow an empty UPDATE_PUBKEY: the build can never verify an
#                  update, so its update prompt says that updates are off
#   VERSION        package version (default: the project version in CMakeLists.txt)
#   INSTALL_TYPE   the three marker letters written into the program (default RUN)
#   BUILD_DIR      release build folder (default build-release)
#   OUT_DIR        where the installer goes (default $BUILD_DIR/package)
#   HOST_BIN       package this program instead of building one (it must
#                  have been built for VERSION)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"
. packaging/common.sh

project_version=$(sed -n 's/^project(tavrilon VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
VERSION=${VERSION:-$project_version}
INSTALL_TYPE=${INSTALL_TYPE:-RUN}
BUILD_DIR=${BUILD_DIR:-build-release}
case $BUILD_DIR in /*) ;; *) BUILD_DIR=$repo/$BUILD_DIR ;; esac
OUT_DIR=${OUT_DIR:-$BUILD_DIR/package}
arch=$(uname -m)

[[ $VERSION =~ ^v*([0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?)$ ]] \
  || { echo "package: VERSION '$VERSION' is not a semantic version" >&2; exit 1; }
VERSION=${BASH_REMATCH[1]}
[[ $INSTALL_TYPE =~ ^[A-Z]{3}$ ]] || { echo "package: INSTALL_TYPE must be three capital letters" >&2; exit 1; }

check_update_key package
# The service's address is compiled into the program built here; one given
# with HOST_BIN was built with its own.
[ -n "${HOST_BIN:-}" ] || check_service_url package

if [ -z "${HOST_BIN:-}" ]; then
  build_release_ui "$BUILD_DIR"
  # -O2 with debug information, stripped below: GCC 12 at -O3 trips -Werror
  # on a false -Wrestrict in the build tools.
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRILON_BUILD_TESTS=OFF \
    -DTAVRILON_AUTOMATION=OFF -DTAVRILON_BENCH_HOOKS=OFF -DTAVRILON_DEV_SERVER_URL= -DTAVRILON_UPDATE_CA_FILE= \
    -DTAVRILON_VERSION="$VERSION" \
    -DTAVRILON_DIST_DIR="$BUILD_DIR/dist" \
    -DTAVRILON_SERVICE_URL="${SERVICE_URL:-}" -DTAVRILON_UPDATE_ENDPOINT="${UPDATE_ENDPOINT:-}" \
    -DTAVRILON_UPDATE_PUBKEY="${UPDATE_PUBKEY:-}" > /dev/null
  cmake --build "$BUILD_DIR" -j2 --target tavrilon
  HOST_BIN=$BUILD_DIR/tavrilon
fi
[ -f "$HOST_BIN" ] || { echo "package: no program at $HOST_BIN" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
mkdir -p "$stage/icons"
cp "$HOST_BIN" "$stage/tavrilon"
chmod u+w "$stage/tavrilon"
if [ "$(head -c 4 "$stage/tavrilon" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
  strip --strip-unneeded "$stage/tavrilon"
fi

mark_install_type "$stage/tavrilon" "$INSTALL_TYPE" package
chmod 755 "$stage/tavrilon"
cp icons/hicolor/*x*.png icons/tavrilon.svg "$stage/icons/"
printf '%s' "$VERSION" > "$stage/VERSION"

tar --sort=name --owner=0 --group=0 --numeric-owner -C "$stage" -czf "$work/payload.tgz" .
sum=$(sha256sum "$work/payload.tgz" | cut -d' ' -f1)
sed -e "s/@VERSION@/$VERSION/g" -e "s/@PAYLOAD_SHA256@/$sum/" packaging/installer-header.sh > "$work/header"
size=$(stat -c %s "$work/header")
# The placeholder and the number that replaces it have the same length, so
# the size stays what it was measured to be.
placeholder='@HEADER_BYTES@'
printf -v padded "%-${#placeholder}s" "$size"
sed -i "s/$placeholder/$padded/" "$work/header"
[ "$(stat -c %s "$work/header")" = "$size" ] || { echo "package: header size changed" >&2; exit 1; }

# Platform key of the release feed: what the host looks up for its marker.
case $INSTALL_TYPE in
  DEB) bundle=deb ;; RPM) bundle=rpm ;; APP) bundle=appimage ;; MSI) bundle=msi ;; NSS) bundle=nsis ;;
  *) bundle= ;;
esac
key="linux-$arch${bundle:+-$bundle}"

mkdir -p "$OUT_DIR"
installer=$OUT_DIR/tavrilon-$VERSION-linux-$arch.run
cat "$work/header" "$work/payload.tgz" > "$installer.tmp"
chmod 755 "$installer.tmp"
mv -f "$installer.tmp" "$installer"
{
  printf 'version=%s\nplatform=%s\n' "$VERSION" "$key"
  printf 'pubkey=%s\n' "${UPDATE_PUBKEY:-}"
} > "$installer.info"
echo "$installer"
