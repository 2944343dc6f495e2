#!/bin/sh
# Stands in for the program in installer tests: records how it was started.
# TAVRILON_UPDATER_BUNDLE_UNK
out=${FAKE_HOST_OUT:?}
dir=$(cd "$(dirname "$0")" && pwd)
{
  printf 'version=%s\n' "$(cat "$dir/VERSION")"
  printf 'marker=%s\n' "$(grep -o 'TAVRILON_UPDATER_BUNDLE_[A-Z]*' "$0" | head -n 1)"
} > "$out.tmp"
printf '%s\0' "$@" > "$out.args"
mv "$out.tmp" "$out"
