#!/usr/bin/env bash
# The main job: builds skrivo-send, starts a local SMTP server (aiosmtpd) on
# 127.0.0.1, sends a message with a body and an attachment through it, shows
# what the server received and stops the server.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "== building skrivo-send in build/"
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target skrivo-send >/dev/null

work=$(mktemp -d /tmp/skrivo-demo.XXXXXX)
server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
  rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

mkdir "$work/received"
/usr/bin/python3 tests/support/smtp_server.py --port 0 --out "$work/received" &
server_pid=$!
for _ in $(seq 100); do
  [ -f "$work/received/ready" ] && break
  kill -0 "$server_pid" 2>/dev/null || { echo "demo: the SMTP server did not start" >&2; exit 1; }
  sleep 0.1
done
[ -f "$work/received/ready" ] || { echo "demo: the SMTP server did not start in time" >&2; exit 1; }
port=$(cut -d' ' -f2 "$work/received/ready")
echo "== SMTP server (aiosmtpd) listening on 127.0.0.1:$port, PID $server_pid"

cat > "$work/letter.txt" <<'TEXT'
Hello Ann,

the figures are attached. Viele Grüße aus Köln!

Skrivo
TEXT
printf 'quarter,amount\nQ1,1200\nQ2,1350\nQ3,990\n' > "$work/figures.csv"

echo "== sending"
set -x
build/bin/skrivo-send --server 127.0.0.1 --port "$port" \
  --from demo@skrivo.test --from-name 'Skrivo Demo' \
  --to 'ann@example.test|Ann Example' --cc bob@example.test --bcc archive@example.test \
  --subject 'Grüße from skrivo-send' --body "$work/letter.txt" --attach "$work/figures.csv"
{ set +x; } 2>/dev/null

echo "== envelope the server received"
/usr/bin/python3 - "$work/received/1.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1], encoding="utf-8"))
print("MAIL FROM:", m["mail_from"])
print("RCPT TO:  ", ", ".join(m["rcpt_tos"]))
print("Subject (decoded):", m["subject"].strip())
PY
echo "== message the server received (CR LF shown as line ends)"
tr -d '\r' < "$work/received/1.eml"
echo "== done; stopping the server"
