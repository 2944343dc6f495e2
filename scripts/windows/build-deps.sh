#!/usr/bin/env bash
# The Windows cross toolchain, the core's third-party libraries for it and
# the WebView2 SDK (webview2-sdk.sh).
#
# Installs mingw-w64 (posix threads), Wine and NSIS (makensis) from Debian,
# then builds the libraries Debian ships only for Linux from Debian's own
# source packages: static, x86_64-w64-mingw32, library only (no tools, docs or tests), into a
# cache folder outside the repository. Each library has a stamp there; a
# library whose stamp matches its recipe is not built again.
#
#   TAVRILON_WIN_DEPS   the cache folder (default ~/.cache/tavrilon-win-deps)
#   JOBS                parallel build jobs (default 2)
#
# Prints nothing but progress; the libraries end up in $TAVRILON_WIN_DEPS/prefix.
set -euo pipefail

HOST=x86_64-w64-mingw32
CACHE="${TAVRILON_WIN_DEPS:-$HOME/.cache/tavrilon-win-deps}"
PREFIX="$CACHE/prefix"
SRC="$CACHE/src"
LOGS="$CACHE/logs"
STAMPS="$PREFIX/.stamps"
JOBS="${JOBS:-2}"
# Bump when a recipe below changes in a way that needs a fresh build.
RECIPE=1

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 "$@"; }

# --- toolchain and Wine --------------------------------------------------

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64 nsis
  xvfb xauth minisign openssl python3
  cmake make pkgconf dpkg-dev autoconf automake libtool
  googletest nlohmann-json3-dev
  # the interface is embedded by a tool built for this machine; the window
  # tests take a screenshot
  g++ libbrotli-dev imagemagick
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
updated=0
if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  apt_get update -qq
  updated=1
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# apt-get source needs source entries; add bookworm's beside the binary ones.
have_deb_src() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && grep -qE '^\s*(deb-src\s|Types:.*deb-src)' "$f" && return 0
  done
  return 1
}
if ! have_deb_src; then
  echo "Adding Debian source package entries for bookworm"
  $sudo tee /etc/apt/sources.list.d/tavrilon-deb-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt_get update -qq
  updated=1
fi

mkdir -p "$PREFIX/include" "$PREFIX/lib/pkgconfig" "$SRC" "$LOGS" "$STAMPS"

# --- helpers --------------------------------------------------------------


# Unpacks Debian's source package $1 at version $2 (patches applied) into
# $SRC/$1 and prints the folder.
fetch_source() {
  local pkg=$1 version=$2 dir="$SRC/$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  (cd "$dir" && apt-get -o APT::Sandbox::User=root source -qq --only-source "$pkg=$version" \
    >"$LOGS/$pkg.fetch.log" 2>&1) || return 1
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# The versions of Debian's source package $1 that the source entries list,
# newest first. A mirror may list a version (a security update) whose files
# it does not carry, so the caller tries them in turn.
source_versions() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -u |
    sort -r -t' ' -k1,1 --version-sort
}

# Runs a build step with its output in a log; shows the log's end on failure.
run_logged() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    echo "failed: $*  (log: $log)" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
}

cmake_cross() {
  local src=$1 build=$2 log=$3
  shift 3
  run_logged "$log" cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
    -DCMAKE_C_COMPILER=$HOST-gcc-posix -DCMAKE_CXX_COMPILER=$HOST-g++-posix \
    -DCMAKE_RC_COMPILER=$HOST-windres \
    -DCMAKE_FIND_ROOT_PATH="$PREFIX;/usr/$HOST" \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@"
  run_logged "$log" cmake --build "$build" -j"$JOBS"
  run_logged "$log" cmake --install "$build"
}

# Static libraries on Windows need their headers told so (otherwise they
# declare the functions as DLL imports); the .pc files in the prefix say it.
add_cflags() {
  local pc="$PREFIX/lib/pkgconfig/$1" flag=$2
  grep -q -- "$flag" "$pc" || sed -i "s|^Cflags:\(.*\)$|Cflags:\1 $flag|" "$pc"
}

# build_<lib> <source folder> <log>
build_zlib() {
  local s=$1 log=$2
  (cd "$s" && CHOST=$HOST CC=$HOST-gcc-posix AR=$HOST-ar RANLIB=$HOST-ranlib \
    run_logged "$log" ./configure --static --prefix="$PREFIX")
  run_logged "$log" make -C "$s" -j"$JOBS" libz.a
  install -m 644 "$s/zlib.h" "$s/zconf.h" "$PREFIX/include/"
  install -m 644 "$s/libz.a" "$PREFIX/lib/"
  install -m 644 "$s/zlib.pc" "$PREFIX/lib/pkgconfig/"
}

build_libsodium() {
  local s=$1 log=$2
  # Debian's source carries no generated configure script.
  [ -x "$s/configure" ] || (cd "$s" && run_logged "$log" autoreconf -fi)
  (cd "$s" && run_logged "$log" ./configure --host=$HOST --prefix="$PREFIX" \
    --disable-shared --enable-static --disable-dependency-tracking --disable-pie \
    --disable-ssp CC=$HOST-gcc-posix)
  run_logged "$log" make -C "$s/src/libsodium" -j"$JOBS"
  run_logged "$log" make -C "$s/src/libsodium" install
  run_logged "$log" make -C "$s" install-pkgconfigDATA
  rm -f "$PREFIX/lib/libsodium.la"
  add_cflags libsodium.pc -DSODIUM_STATIC
}

build_brotli() {
  local s=$1 log=$2
  cmake_cross "$s" "$s/build-win" "$log" -DBROTLI_DISABLE_TESTS=ON -DBROTLI_BUNDLED_MODE=OFF
  # This version always builds shared libraries too and names the static
  # ones *-static; keep only the static ones, under the names the .pc files use.
  rm -f "$PREFIX"/bin/libbrotli*.dll "$PREFIX"/lib/libbrotli*.dll.a "$PREFIX"/bin/brotli.exe
  for l in common dec enc; do
    mv -f "$PREFIX/lib/libbrotli$l-static.a" "$PREFIX/lib/libbrotli$l.a"
  done
}

build_pcre2() {
  local s=$1 log=$2
  cmake_cross "$s" "$s/build-win" "$log" -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF \
    -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=OFF \
    -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_STATIC_RUNTIME=OFF \
    -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF \
    -DPCRE2_SUPPORT_LIBREADLINE=OFF -DINSTALL_MSVC_PDB=OFF
  rm -rf "$PREFIX/share/doc/pcre2" "$PREFIX/share/man/man1/pcre2"* "$PREFIX/share/man/man3/pcre2"*
  rm -f "$PREFIX/bin/pcre2-config" "$PREFIX"/lib/pkgconfig/libpcre2-posix.pc \
    "$PREFIX"/lib/libpcre2-posix.a "$PREFIX"/include/pcre2posix.h
  add_cflags libpcre2-8.pc -DPCRE2_STATIC
}

build_libzip() {
  local s=$1 log=$2
  cmake_cross "$s" "$s/build-win" "$log" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF \
    -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DZLIB_ROOT="$PREFIX"
  add_cflags libzip.pc -DZIP_STATIC
}

build_curl() {
  local s=$1 log=$2
  cmake_cross "$s" "$s/build-win" "$log" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_USE_MBEDTLS=OFF -DCURL_USE_WOLFSSL=OFF -DCURL_USE_BEARSSL=OFF -DCURL_USE_GNUTLS=OFF \
    -DCURL_USE_NSS=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DENABLE_UNICODE=ON
  rm -f "$PREFIX/bin/curl-config"
  # The generated .pc lists the compiler's own runtime libraries and says
  # nothing of the static build; keep the system libraries, add the define.
  sed -i -E '/^Libs/ s/ -l(mingw32|gcc|moldname|mingwex|kernel32)\>//g' \
    "$PREFIX/lib/pkgconfig/libcurl.pc"
  sed -i -E 's/^Libs: .*/Libs: -L${libdir} -lcurl/' "$PREFIX/lib/pkgconfig/libcurl.pc"
  add_cflags libcurl.pc -DCURL_STATICLIB
}

build_googletest() {
  local s=$1 log=$2
  cmake_cross "$s" "$s/build-win" "$log" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    -Dgtest_disable_pthreads=OFF -Dgtest_build_tests=OFF -Dgmock_build_tests=OFF
}

# One library: $1 our name, $2 Debian's source package. The stamp records
# the recipe and the version built; a stamp of the current recipe is reused
# (remove the cache folder to pick up newer Debian sources).
library() {
  local name=$1 pkg=$2
  if [ "$(cut -d' ' -f1 "$STAMPS/$name" 2>/dev/null)" = "$RECIPE" ]; then
    echo "$name $(cut -d' ' -f2 "$STAMPS/$name"): cached"
    return 0
  fi
  local versions
  versions=$(source_versions "$pkg")
  if [ -z "$versions" ] && [ "$updated" = 0 ]; then
    apt_get update -qq
    updated=1
    versions=$(source_versions "$pkg")
  fi
  if [ -z "$versions" ]; then
    echo "no Debian source package $pkg" >&2
    return 1
  fi
  local start=$SECONDS log="$LOGS/$name.log" dir="" version
  : >"$log"
  for version in $versions; do
    if [ "$name" = googletest ] && [ -f /usr/src/googletest/CMakeLists.txt ] &&
      [ "$(dpkg-query -W -f='${Version}' googletest 2>/dev/null)" = "$version" ]; then
      # Debian's binary package already carries this exact source.
      dir="$SRC/googletest"
      rm -rf "$dir" && cp -r /usr/src/googletest "$dir"
      break
    fi
    dir=$(fetch_source "$pkg" "$version") && break
    echo "$name $version: source not available, trying an older one"
    dir=""
  done
  if [ -z "$dir" ]; then
    tail -n 20 "$LOGS/$pkg.fetch.log" >&2
    return 1
  fi
  echo "$name $version: building"
  "build_$name" "$dir" "$log"
  rm -rf "$SRC/$pkg" "$SRC/$name"
  echo "$RECIPE $version" >"$STAMPS/$name"
  echo "$name $version: built in $((SECONDS - start)) s"
}

# --- the libraries --------------------------------------------------------

library zlib zlib
library libsodium libsodium
library brotli brotli
library pcre2 pcre2
library libzip libzip
library curl curl
library googletest googletest

# nlohmann/json is headers only: Debian's own package serves every target.
json_version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
if [ "$(cat "$STAMPS/nlohmann-json" 2>/dev/null)" != "$RECIPE $json_version" ]; then
  rm -rf "$PREFIX/include/nlohmann" "$PREFIX/share/cmake/nlohmann_json"
  cp -r /usr/include/nlohmann "$PREFIX/include/"
  mkdir -p "$PREFIX/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"
  echo "$RECIPE $json_version" >"$STAMPS/nlohmann-json"
fi
# The posix-thread toolchain links winpthread itself (statically with
# -static); a -lpthread from a .pc file makes CMake pick the DLL's import
# library beside it, and the link then has both.
sed -i -E '/^Libs/ s/ -l?pthread\>//g' "$PREFIX"/lib/pkgconfig/*.pc

# The WebView2 SDK: its headers and the loader DLL, from NuGet.
"$(dirname "$0")/webview2-sdk.sh"

echo "Windows libraries ready in $PREFIX"
