#!/usr/bin/env bash
# The WebView2 SDK (NuGet package Microsoft.Web.WebView2) at one pinned
# version, restored with the .NET SDK's client into the Windows dependency
# cache and checked against the hash kept here. What the build uses is
# copied to $TAVRILON_WIN_DEPS/prefix/webview2: include/ (the headers) and
# WebView2Loader.dll (x64). Nothing of it belongs in the repository.
#
#   TAVRILON_WIN_DEPS   the cache folder (default ~/.cache/tavrilon-win-deps)
set -euo pipefail

VERSION=1.0.4314.35
# SHA-512 of microsoft.web.webview2.$VERSION.nupkg, base64 as NuGet writes it.
SHA512=cOaiVqP3BmQHMnxGpZzANM22tUXgycrisyJHjIGNzIaMsm8iXj7Kx+ceYg+RbYwJtzT009qfcFTocvVLY+ekMw==

CACHE="${TAVRILON_WIN_DEPS:-$HOME/.cache/tavrilon-win-deps}"
OUT="$CACHE/prefix/webview2"
STAMP="$OUT/.version"
if [ "$(cat "$STAMP" 2>/dev/null)" = "$VERSION $SHA512" ]; then
  echo "webview2 sdk $VERSION: cached"
  exit 0
fi

command -v dotnet >/dev/null || { echo "dotnet (the .NET SDK) is needed to restore the WebView2 SDK" >&2; exit 1; }

work="$CACHE/nuget"
# The SDK's own framework: nothing else has to be fetched for the project.
framework="net$(dotnet --version | cut -d. -f1).0"
mkdir -p "$work"
# A throw-away project whose only content is the package download.
cat >"$work/webview2-sdk.csproj" <<PROJ
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>$framework</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="Microsoft.Web.WebView2" Version="[$VERSION]" /></ItemGroup>
</Project>
PROJ
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
  dotnet restore "$work/webview2-sdk.csproj" --packages "$work/packages" >"$work/restore.log" 2>&1 || {
  tail -n 20 "$work/restore.log" >&2
  exit 1
}

pkg="$work/packages/microsoft.web.webview2/$VERSION"
nupkg="$pkg/microsoft.web.webview2.$VERSION.nupkg"
actual=$(sha512sum "$nupkg" | cut -c1-128 | tr a-f A-F | basenc --base16 -d | base64 -w0)
if [ "$actual" != "$SHA512" ]; then
  echo "WebView2 SDK $VERSION: SHA-512 mismatch (got $actual)" >&2
  rm -rf "$pkg"
  exit 1
fi

rm -rf "$OUT"
mkdir -p "$OUT"
cp -r "$pkg/build/native/include" "$OUT/include"
cp "$pkg/build/native/x64/WebView2Loader.dll" "$OUT/"
cp "$pkg/LICENSE.txt" "$OUT/"
# The header names EventToken.h as Windows spells it; mingw-w64's is lower case.
echo '#include <eventtoken.h>' >"$OUT/include/EventToken.h"
echo "$VERSION $SHA512" >"$STAMP"
echo "webview2 sdk $VERSION: restored"
