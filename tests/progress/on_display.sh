#!/usr/bin/env bash
# Runs a test program on a private X server (Xvfb) under a window manager
# (openbox), as a person's desktop would show its windows:
#   on_display.sh PROGRAM [ARGS...]
# Both servers are stopped by their process ids when the program ends.
set -uo pipefail

work=$(mktemp -d)
xvfb=""
wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display and writes its number to the pipe.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
if ! read -r -t 30 number <"$work/display"; then
  echo "on_display: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"

# Openbox keeps its files under the temporary home, away from the user's.
HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
# Ready once it frames a window: a probe window, mapped after openbox has
# announced itself, gets its frame extents.
ready=""
for _ in $(seq 600); do
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null || true)
  [[ "$check" == *"window id"* ]] && break
  sleep 0.05
done
# The first synthetic key switches the server to xdotool's keyboard, and the
# keymap notice that comes with it makes openbox let go of its key bindings
# and take them again. Done now, not under a test's first keys (an Alt+F4
# in that gap reaches the window instead of openbox). The probe below is
# framed only after openbox has dealt with the notice.
xdotool key shift
# A probe that gets no frame is started once more (bounded).
for _ in 1 2 3; do
  xmessage -title skrivo-probe -geometry +0+0 probe >/dev/null 2>&1 &
  probe=$!
  for _ in $(seq 200); do
    extents=$(xprop -name skrivo-probe _NET_FRAME_EXTENTS 2>/dev/null || true)
    if [[ "$extents" == *"= "[0-9]* ]]; then
      ready=1
      break
    fi
    sleep 0.05
  done
  kill "$probe" 2>/dev/null
  wait "$probe" 2>/dev/null
  [ -n "$ready" ] && break
done
if [ -z "$ready" ]; then
  echo "on_display: openbox did not start managing windows on $DISPLAY (probe: ${extents:-none})" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" "$@"
