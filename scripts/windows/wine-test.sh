#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest. A test program always
# writes something; one that ends with an error before a word of output never
# started (Wine failing to launch a process, seen at a parallel start once in
# many runs), so that launch alone is tried once more. A test that ran and
# failed is never repeated.
set -u
wine="$1"
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for attempt in 1 2; do
  "$wine" "$@" >"$dir/out" 2>"$dir/err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$dir/out" ] || [ -s "$dir/err" ] || [ "$attempt" -eq 2 ]; then
    cat "$dir/out"
    cat "$dir/err" >&2
    exit "$status"
  fi
  echo "wine-test: $1 ended with $status before writing anything; starting it once more" >&2
done
