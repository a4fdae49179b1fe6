#!/usr/bin/python3
"""A TLS server on 127.0.0.1 for the socket tests (Python's ssl module).

    tls_peer.py --out DIR --serve NAME=CERT,KEY [--serve ...] [--max-version V]

One listener per --serve, each with its own certificate. Once all listen it
writes DIR/ready: "PID" and then one "NAME PORT" line per listener. Each
connection adds lines to DIR/NAME.log: "sni <name>" (or "sni -" when none
was sent), then "handshake ok <version>" or "handshake failed <reason>",
and at its end "end clean" (the client's close_notify) or "end abrupt".
After the handshake it writes "ready\r\n" and echoes every byte it reads.
V (TLSv1_1, TLSv1_2, ...) caps the versions it speaks. Runs until SIGTERM.
"""
import argparse
import os
import signal
import socket
import ssl
import threading


def log(out, name, line):
    with open(os.path.join(out, name + ".log"), "a") as f:
        f.write(line + "\n")


def serve_one(raw, ctx, out, name):
    sni = []

    def note_sni(sslobj, server_name, context):
        sni.append(server_name)

    ctx.sni_callback = note_sni
    raw.settimeout(30)
    try:
        tls = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError) as e:
        log(out, name, "sni " + (sni[0] if sni and sni[0] else "-"))
        log(out, name, "handshake failed " + str(getattr(e, "reason", None) or e))
        raw.close()
        return
    log(out, name, "sni " + (sni[0] if sni and sni[0] else "-"))
    log(out, name, "handshake ok " + tls.version())
    try:
        tls.sendall(b"ready\r\n")
        while True:
            data = tls.recv(65536)
            if not data:
                log(out, name, "end clean")
                break
            tls.sendall(data)
    except (ssl.SSLError, OSError):
        log(out, name, "end abrupt")
    tls.close()


def listen(lsock, ctx, out, name):
    while True:
        raw, _ = lsock.accept()
        threading.Thread(target=serve_one, args=(raw, ctx, out, name), daemon=True).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--serve", action="append", required=True)
    p.add_argument("--max-version")
    args = p.parse_args()
    lines = ["%d" % os.getpid()]
    for spec in args.serve:
        name, files = spec.split("=", 1)
        cert, key = files.split(",")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        if args.max_version:
            ctx.minimum_version = ssl.TLSVersion.MINIMUM_SUPPORTED
            ctx.maximum_version = getattr(ssl.TLSVersion, args.max_version)
            ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        lsock = socket.socket()
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(16)
        lines.append("%s %d" % (name, lsock.getsockname()[1]))
        threading.Thread(target=listen, args=(lsock, ctx, args.out, name), daemon=True).start()
    tmp = os.path.join(args.out, "ready.tmp")
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, os.path.join(args.out, "ready"))
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    stop.wait()


if __name__ == "__main__":
    main()
