#!/usr/bin/env bash
# The progress window's demonstration: builds skrivo-progress-demo, starts a
# local SMTP server (aiosmtpd) on 127.0.0.1, sends a message with a 2 MiB
# attachment through a SkrivoDialog under its progress window, shows what the
# server received and stops the server.
#   progress/demo/run.sh [--seconds N] [--grab PNG]
# The window shows on $DISPLAY; without one it runs under Qt's offscreen
# platform. --seconds stretches the send (default 4) so it can be watched;
# --grab saves a picture of the window halfway through the attachment.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=4
grab=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --grab) grab=(--grab "$(realpath -m "$2")"); shift 2 ;;
    *) echo "usage: $0 [--seconds N] [--grab PNG]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

echo "== building skrivo-progress-demo in build/"
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target skrivo-progress-demo >/dev/null

. scripts/lib/smtp_server.sh
work=$(mktemp -d /tmp/skrivo-progress-demo.XXXXXX)
server_pid=
stop_server() {
  stop_smtp_server
  rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

start_smtp_server "$work/received"

head -c $((2 * 1024 * 1024)) /dev/urandom > "$work/report.pdf"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "== no display: the window runs under Qt's offscreen platform"
  export QT_QPA_PLATFORM=offscreen
fi
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/runtime}
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

echo "== sending under the progress window (info events as they reach OnSkrivoInfo)"
status=0
build/bin/skrivo-progress-demo --port "$port" --attach "$work/report.pdf" --seconds "$seconds" "${grab[@]}" || status=$?

if [ -f "$work/received/1.json" ]; then
  echo "== what the server received"
  /usr/bin/python3 - "$work/received/1.json" "$work/received" "$work/report.pdf" <<'PY'
import json, os, sys
m = json.load(open(sys.argv[1], encoding="utf-8"))
print("MAIL FROM:", m["mail_from"])
print("RCPT TO:  ", ", ".join(m["rcpt_tos"]))
print("Subject:  ", m["subject"].strip())
for p in m["parts"]:
    size = os.path.getsize(os.path.join(sys.argv[2], p["file"]))
    print(f"part:      {p['content_type']} {p['filename'] or ''} {size} bytes")
sent = open(sys.argv[3], "rb").read()
got = open(os.path.join(sys.argv[2], m["parts"][-1]["file"]), "rb").read()
print("attachment arrived unchanged:", "yes" if got == sent else "NO")
PY
else
  echo "== the server received no message"
fi
[ ${#grab[@]} -gt 0 ] && echo "== picture of the window: ${grab[1]}"
echo "== done; stopping the server"
exit "$status"
