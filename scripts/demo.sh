#!/usr/bin/env bash
# The main job: builds skrivo and skrivo-send, starts a local SMTP server
# (aiosmtpd) on 127.0.0.1, registers skrivo in a private data folder and
# starts a private session bus that reads that registration, calls SendAMsg
# with gdbus so that the bus starts skrivo, which sends under its progress
# window (on the display when there is one, offscreen otherwise); shows what
# the server received; then sends a message with a body and an attachment
# through skrivo-send. The user's own bus and registration are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "== building skrivo and skrivo-send in build/"
cmake -S . -B build >/dev/null
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6
cmake --build build -j"$jobs" --target skrivo skrivo-send >/dev/null

. scripts/lib/smtp_server.sh
work=$(mktemp -d /tmp/skrivo-demo.XXXXXX)
server_pid=
bus_pid=
stop_all() {
  if [ -n "$bus_pid" ]; then
    # skrivo ends by itself once its client has gone; anything the bus
    # started that is still there goes with the bus.
    for pid in $(pgrep -f "^$PWD/build/bin/skrivo -Embedding" || true); do
      if tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qx "DBUS_STARTER_ADDRESS=unix:path=$work/bus,.*"; then
        kill "$pid" 2>/dev/null || true
      fi
    done
    kill "$bus_pid" 2>/dev/null || true
    wait "$bus_pid" 2>/dev/null || true
    bus_pid=
  fi
  stop_smtp_server
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

start_smtp_server "$work/received"

show_message() {
  echo "== envelope the server received"
  /usr/bin/python3 - "$1.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1], encoding="utf-8"))
print("MAIL FROM:", m["mail_from"])
print("RCPT TO:  ", ", ".join(m["rcpt_tos"]))
print("Subject (decoded):", m["subject"].strip())
PY
  echo "== message the server received (CR LF shown as line ends)"
  tr -d '\r' < "$1.eml"
}

# --- skrivo, started by D-Bus for a gdbus call -------------------------------
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME" "$work/system-data"
echo "== registering skrivo in $XDG_DATA_HOME"
build/bin/skrivo -RegServer
cat "$XDG_DATA_HOME/dbus-1/services/SkrivOLE.SendMsg.service"

cat > "$work/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "== the progress window will show on your display"
else
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
  echo "== no display: skrivo runs on Qt's $QT_QPA_PLATFORM platform"
fi
mkdir -m 700 -p "$work/runtime"
XDG_DATA_DIRS="$work/system-data" XDG_RUNTIME_DIR="$work/runtime" \
  dbus-daemon --nofork --config-file="$work/bus.conf" 2>"$work/bus.log" &
bus_pid=$!
for _ in $(seq 100); do
  [ -S "$work/bus" ] && break
  sleep 0.05
done
[ -S "$work/bus" ] || { echo "demo: the private bus did not start" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
echo "== private session bus at $DBUS_SESSION_BUS_ADDRESS, PID $bus_pid; nothing serves SkrivOLE.SendMsg yet"

echo "== calling SendAMsg with gdbus"
start=$(date +%s%N)
set -x
gdbus call --session --dest SkrivOLE.SendMsg --object-path /SkrivOLE/SendMsg \
  --method SkrivOLE.SendMsg.SendAMsg \
  demo@skrivo.test 'Skrivo Demo' 'Ann Example' ann@example.test 'Hello from skrivo over D-Bus' \
  "<['Hello Ann,', '', 'D-Bus started skrivo for this call.', 'Skrivo']>" 3 "'$port'" 127.0.0.1
{ set +x; } 2>/dev/null
end=$(date +%s%N)
echo "== the reply came $(( (end - start) / 1000000 )) ms after the call"
show_message "$work/received/1"

# --- skrivo-send --------------------------------------------------------------
echo "== sending through skrivo-send"
cat > "$work/letter.txt" <<'TEXT'
Hello Ann,

the figures are attached. Viele Grüße aus Köln!

Skrivo
TEXT
printf 'quarter,amount\nQ1,1200\nQ2,1350\nQ3,990\n' > "$work/figures.csv"

set -x
build/bin/skrivo-send --server 127.0.0.1 --port "$port" \
  --from demo@skrivo.test --from-name 'Skrivo Demo' \
  --to 'ann@example.test|Ann Example' --cc bob@example.test --bcc archive@example.test \
  --subject 'Grüße from skrivo-send' --body "$work/letter.txt" --attach "$work/figures.csv"
{ set +x; } 2>/dev/null
show_message "$work/received/2"
echo "== done; stopping the server and the bus"
