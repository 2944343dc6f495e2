#!/bin/sh
HEADER_BYTES=@HEADER_BYTES@
ROLE=installer
# A download cut short must not run as the uninstaller or as half a script:
# this is the first thing read, before anything below it can run.
[ "$ROLE" != installer ] || [ "$(wc -c < "$0")" -gt "$HEADER_BYTES" ] \
  || { echo "Tavrilon installer: this file is damaged (cut short); download it again" >&2; exit 1; }
# Tavrilon @VERSION@ for Linux: a self-extracting installer for the current
# user, no root needed. A compressed tar payload follows this script.
#
#   <installer> [/P | /S] [/R] [/UPDATE] [/ARGS <argument>...]
#   <installer> [/S] /UNINSTALL
#
#   (no flag)  basic: progress on the terminal
#   /P         passive: progress, no questions (the updater's default)
#   /S         quiet: nothing but errors
#   /R         start the program when installed
#   /UPDATE    started by the running program to replace it; start the new
#              version when installed
#   /ARGS      everything after it goes, unchanged, to the started program
#   /UNINSTALL remove the program, its menu entry and icons; the user's own
#              data stays. ~/.local/lib/tavrilon/current/uninstall does the
#              same without the installer.
#
# Files: ~/.local/lib/tavrilon/<version>/, the ~/.local/lib/tavrilon/current
# link, the ~/.local/bin/tavrilon launcher, the menu entry and the icons in
# $XDG_DATA_HOME (~/.local/share). A new version is unpacked beside the
# installed one and made current by renaming a link, so an install that
# fails half-way leaves the installed version as it was. One installer works
# on the folder at a time; another waits a few seconds, then refuses.
set -u
PAYLOAD_SHA256=@PAYLOAD_SHA256@
VERSION=@VERSION@
umask 022

mode=basic
start=0
action=install
# The install leaves this script, without its payload, as the uninstaller.
[ "$ROLE" = installer ] || action=uninstall
while [ $# -gt 0 ]; do
  case $1 in
    /P) mode=passive ;;
    /S) mode=quiet ;;
    /R | /UPDATE) start=1 ;;
    /ARGS) shift; start=1; break ;;
    /UNINSTALL | --uninstall) action=uninstall ;;
    -h | --help | /\?)
      sed -n '8,30s/^# \{0,1\}//p' "$0"
      exit 0 ;;
    *)
      echo "Tavrilon installer: unknown option $1 (try --help)" >&2
      exit 2 ;;
  esac
  shift
done

case ${HOME:-} in
  /*) ;;
  *) echo "Tavrilon installer: HOME is not set to an absolute path" >&2; exit 1 ;;
esac
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
state_home=${XDG_STATE_HOME:-$HOME/.local/state}
case $data_home in /*) ;; *) data_home=$HOME/.local/share ;; esac
case $state_home in /*) ;; *) state_home=$HOME/.local/state ;; esac
libroot=$HOME/.local/lib/tavrilon
bindir=$HOME/.local/bin
log=$state_home/tavrilon/installer.log

payload() {
  tail -c "+$((HEADER_BYTES + 1))" "$0"
}

# The payload is checked before anything is written, the log included. A
# damaged installer only brings back the installed version when the program
# that handed over to it has already ended.
damaged=
if [ "$ROLE" = installer ]; then
  sum=$(payload | sha256sum) && [ "${sum%% *}" = "$PAYLOAD_SHA256" ] || damaged=1
fi
if [ -n "$damaged" ]; then
  echo "Tavrilon installer: this file is damaged (checksum mismatch); download it again" >&2
  [ "$start" = 1 ] && [ "$action" = install ] || exit 1
else
  mkdir -p "$state_home/tavrilon" 2>/dev/null || log=/dev/null
fi

note() {
  printf '%s %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$*" >> "$log" 2>/dev/null
}
say() {
  note "$*"
  [ "$mode" = quiet ] || printf '%s\n' "$*"
}

staging=
target=
fail() {
  note "failed: $*"
  echo "Tavrilon installer: $*" >&2
  [ -n "$staging" ] && rm -rf "$staging"
  # A version folder made by this run that never became current goes too.
  if [ -n "$target" ] && [ "$(readlink "$libroot/current" 2>/dev/null)" != "${target##*/}" ]; then
    rm -rf "$target"
  fi
  exit 1
}
# Writes stdin to a file through a temporary name, so readers see the old
# file or the new one, never half of one.
put() {
  tmp="$1.new.$$"
  cat > "$tmp" && chmod "$2" "$tmp" && mv -fT "$tmp" "$1" || { rm -f "$tmp"; return 1; }
}

launcher_text() {
  sq=$(printf '%s' "$libroot/current/tavrilon" | sed "s/'/'\\\\''/g")
  printf '#!/bin/sh\nexec '\''%s'\'' "$@"\n' "$sq"
}

refresh_caches() {
  command -v update-desktop-database >/dev/null && update-desktop-database -q "$data_home/applications" 2>/dev/null
  command -v gtk-update-icon-cache >/dev/null && [ -f "$data_home/icons/hicolor/index.theme" ] \
    && gtk-update-icon-cache -q "$data_home/icons/hicolor" 2>/dev/null
  true
}

# One installer or uninstaller at a time works on the install folder; the
# lock goes with the file descriptor, so a killed installer leaves none.
lock_wait=${TAVRILON_INSTALL_LOCK_WAIT:-10}
lock_folder() {
  command -v flock > /dev/null || return 0
  deadline=$(($(date +%s) + lock_wait))
  for _ in 1 2 3 4 5; do
    mkdir -p "$libroot" 2>/dev/null && (: >> "$libroot/.lock") 2>/dev/null || return 1
    exec 9>> "$libroot/.lock"
    left=$((deadline - $(date +%s)))
    [ "$left" -gt 0 ] || left=0
    flock -w "$left" 9 || { exec 9>&-; return 1; }
    # An uninstaller may have removed the folder, lock file and all, while
    # this one waited: a lock on that file guards nothing.
    [ /proc/self/fd/9 -ef "$libroot/.lock" ] && return 0
    exec 9>&-
  done
  return 1
}
locked=
if [ -z "$damaged" ]; then
  if lock_folder; then
    locked=1
  else
    note "failed: another installer is working on $libroot"
    echo "Tavrilon installer: another Tavrilon installer is working on $libroot; try again when it has finished" >&2
    [ "$start" = 1 ] && [ "$action" = install ] || exit 1
  fi
fi

if [ "$action" = uninstall ]; then
  for exe in /proc/[0-9]*/exe; do
    case $(readlink "$exe" 2>/dev/null) in
      "$libroot"/*) echo "Tavrilon installer: Tavrilon is running; close it, then remove it" >&2; exit 1 ;;
    esac
  done
  say "Removing Tavrilon from $libroot"
  # A launcher of the same name that this installer did not write stays.
  [ "$(cat "$bindir/tavrilon" 2>/dev/null)" = "$(launcher_text)" ] && rm -f "$bindir/tavrilon"
  rm -f "$data_home/applications/tavrilon.desktop" "$data_home"/icons/hicolor/*/apps/tavrilon.png \
    "$data_home/icons/hicolor/scalable/apps/tavrilon.svg"
  rm -rf "$libroot" || { echo "Tavrilon installer: cannot remove $libroot" >&2; exit 1; }
  # The web view's cache can be made again; the data folder is the user's.
  cache_home=${XDG_CACHE_HOME:-$HOME/.cache}
  case $cache_home in /*) rm -rf "$cache_home/com.tavrilon.app" ;; esac
  refresh_caches
  rm -f "$log"
  rmdir "$state_home/tavrilon" 2>/dev/null
  [ "$mode" = quiet ] || echo "Tavrilon is removed. Your sign-in and work settings stay in $data_home/com.tavrilon.app; delete that folder to remove them too."
  exit 0
fi

# Runs in a subshell: a failure ends it, not the installer, which then
# still starts the installed version when it was asked to start one.
install_version() (
trap 'fail "interrupted"' INT TERM HUP
say "Installing Tavrilon $VERSION into $libroot"
mkdir -p "$libroot" "$bindir" || fail "cannot create $libroot or $bindir"
staging=$(mktemp -d "$libroot/.install-$VERSION.XXXXXX") || fail "cannot create a folder in $libroot"
payload | tar -xzf - -C "$staging" --no-same-owner || fail "cannot unpack the program"
[ -x "$staging/tavrilon" ] || fail "the package holds no program"
[ "$(cat "$staging/VERSION" 2>/dev/null)" = "$VERSION" ] || fail "the package holds another version"
# The uninstaller is this script marked as one, so it is never taken for an
# installer that lost its payload.
head -c "$HEADER_BYTES" "$0" | sed '3s/^ROLE=installer$/ROLE=uninstall/' > "$staging/uninstall" \
  && grep -qx 'ROLE=uninstall' "$staging/uninstall" && chmod 755 "$staging/uninstall" \
  || fail "cannot write the uninstaller"
chmod 755 "$staging"

previous=$(readlink "$libroot/current" 2>/dev/null || true)
name=$VERSION
# The installed version itself is being replaced: unpack beside it too.
[ "$previous" = "$name" ] && name="$VERSION-$(date +%s)"
if [ -e "$libroot/$name" ] || [ -L "$libroot/$name" ]; then
  rm -rf "${libroot:?}/${name:?}" || fail "cannot replace $libroot/$name"
fi
target=$libroot/$name
mv -T "$staging" "$target" || fail "cannot move the program into place"
staging=

# Launcher, menu entry and icons refer to the current link, so they are the
# same for every version and can be written before the switch.
launcher_text | put "$bindir/tavrilon" 755 \
  || fail "cannot write the launcher $bindir/tavrilon"

# Exec= quoting of desktop entries: \ " ` $ are escaped inside the quotes,
# and the value's own escaping doubles every backslash once more.
ex=$(printf '%s' "$bindir/tavrilon" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
mkdir -p "$data_home/applications" || fail "cannot create $data_home/applications"
put "$data_home/applications/tavrilon.desktop" 644 <<EOF || fail "cannot write the menu entry"
[Desktop Entry]
Type=Application
Version=1.0
Name=Tavrilon
GenericName=AI video production
Comment=Turn product photos into videos
Exec="$ex"
Icon=tavrilon
Terminal=false
Categories=AudioVideo;Video;
StartupNotify=true
StartupWMClass=tavrilon
EOF

for png in "$target"/icons/*x*.png; do
  size=${png##*/}
  size=${size%.png}
  mkdir -p "$data_home/icons/hicolor/$size/apps" \
    && put "$data_home/icons/hicolor/$size/apps/tavrilon.png" 644 < "$png" \
    || fail "cannot install the $size icon"
done
if [ -f "$target/icons/tavrilon.svg" ]; then
  mkdir -p "$data_home/icons/hicolor/scalable/apps" \
    && put "$data_home/icons/hicolor/scalable/apps/tavrilon.svg" 644 < "$target/icons/tavrilon.svg" \
    || fail "cannot install the scalable icon"
fi

# The switch: one rename of a link.
ln -s "$name" "$libroot/.current.$$" || fail "cannot create the current link"
mv -T "$libroot/.current.$$" "$libroot/current" || { rm -f "$libroot/.current.$$"; fail "cannot switch to $VERSION"; }
target=
trap - INT TERM HUP
say "Tavrilon $VERSION is installed; start it from the menu or with $bindir/tavrilon"

# Keep the version before this one, so it can be started again by hand;
# older ones and left-over unpack folders go.
for d in "$libroot"/* "$libroot"/.install-*; do
  [ -e "$d" ] || continue
  n=${d##*/}
  case $n in current | "$name" | "$previous") continue ;; esac
  case $n in .install-*) [ -n "$(find "$d" -maxdepth 0 -mmin +60)" ] || continue ;; esac
  rm -rf "$d"
done
refresh_caches
)
status=1
if [ -n "$locked" ]; then
  status=0
  install_version || status=1
  exec 9>&-
fi
if [ "$status" = 0 ] && [ "$mode" = basic ]; then
  case ":${PATH:-}:" in
    *":$bindir:"*) ;;
    *) echo "Note: $bindir is not in PATH." ;;
  esac
fi
[ "$start" = 1 ] || exit "$status"
installed=$(readlink "$libroot/current" 2>/dev/null) || exit "$status"
program=$libroot/$installed/tavrilon
[ -x "$program" ] || exit "$status"

# When the running program handed over, give it a moment to close its
# windows before the next one opens the same profile.
ppid=$PPID
case $(readlink "/proc/$ppid/exe" 2>/dev/null) in
  */tavrilon)
    i=0
    while [ $i -lt 50 ] && [ -d "/proc/$ppid" ]; do
      state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$ppid/status" 2>/dev/null)
      [ "$state" = Z ] && break
      sleep 0.2
      i=$((i + 1))
    done ;;
esac
cd "$HOME" || exit 1
if [ "$status" -ne 0 ]; then
  # The program that handed over has ended: bring the installed version
  # back rather than leave the user with nothing.
  note "starting the installed $program again with $# argument(s)"
  "$program" "$@" &
  exit 1
fi
note "starting $program with $# argument(s)"
exec "$program" "$@"
