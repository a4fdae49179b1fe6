# Sourced by the demonstrations: starts the test SMTP server (aiosmtpd) on
# 127.0.0.1 with a port of its choice, keeping what it receives in $1.
# Sets server_pid and port; stop_smtp_server stops the server by its PID.
start_smtp_server() {
  local out=$1
  mkdir -p "$out"
  /usr/bin/python3 tests/support/smtp_server.py --port 0 --out "$out" &
  server_pid=$!
  for _ in $(seq 100); do
    [ -f "$out/ready" ] && break
    kill -0 "$server_pid" 2>/dev/null || { echo "demo: the SMTP server did not start" >&2; exit 1; }
    sleep 0.1
  done
  [ -f "$out/ready" ] || { echo "demo: the SMTP server did not start in time" >&2; exit 1; }
  port=$(cut -d' ' -f2 "$out/ready")
  echo "== SMTP server (aiosmtpd) listening on 127.0.0.1:$port, PID $server_pid"
}

stop_smtp_server() {
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
