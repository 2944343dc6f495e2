# What package.sh and package-windows.sh share; sourced by both, with
# $repo set and the current folder the repository.

# Sets updates_off: empty for a build that carries UPDATE_PUBKEY, 1 for one
# allowed to go without it (UNSIGNED=1). $1 names the script in messages.
check_update_key() {
  updates_off=
  [ -z "${UPDATE_PUBKEY:-}" ] || return 0
  # Without the key the program can never install a later release.
  if [ "${UNSIGNED:-}" != 1 ]; then
    echo "$1: UPDATE_PUBKEY is empty, so the program could never verify an update." >&2
    echo "$1: give the key (see packaging/README.md), or UNSIGNED=1 for a build whose updates are off" >&2
    exit 1
  fi
  updates_off=1
  echo "$1: UNSIGNED=1: this build cannot verify updates; updates are off and its update prompt says so" >&2
}

# A release talks to the service at SERVICE_URL with the account's token: it
# must name a service, over https. (Development builds, with automation on,
# use http on loopback; no package is one.) $1 names the script in messages.
check_service_url() {
  local url=${SERVICE_URL:-}
  if [ -z "$url" ]; then
    echo "$1: SERVICE_URL is empty, so the program would talk to no service." >&2
  elif [[ ! ${url,,} =~ ^https://[^/?#[:space:]]+([/?#][^[:space:]]*)?$ ]]; then
    echo "$1: SERVICE_URL '$url' is not an https address: the program would send the account's token in clear." >&2
  else
    return 0
  fi
  echo "$1: give the service's address, SERVICE_URL=https://… (see packaging/README.md)" >&2
  exit 1
}

# The interface into $1/dist, not dist/, so a release with other settings does
# not disturb the development build.
build_release_ui() {
  (cd ui && export VITE_SERVICE_BASE_URL="${SERVICE_URL:-}" VITE_UPDATES_OFF="$updates_off" \
     && npx tsc --noEmit \
     && npx vite build --outDir "$1/dist" --emptyOutDir --logLevel warn)
}

# Writes the install type $2 into program $1: the last three letters of its
# one 27-byte marker. $3 names the script in messages.
mark_install_type() {
  python3 - "$1" "$2" "$3" <<'PY'
import re, sys
path, letters, name = sys.argv[1], sys.argv[2].encode(), sys.argv[3]
data = bytearray(open(path, "rb").read())
hits = [m.start() for m in re.finditer(rb"TAVRILON_UPDATER_BUNDLE_[A-Z]{3}", data)]
if len(hits) != 1:
    sys.exit(f"{name}: expected one install-type marker in the program, found {len(hits)}")
data[hits[0] + 24:hits[0] + 27] = letters
open(path, "wb").write(data)
PY
}
