#!/usr/bin/python3
"""A real SMTP server (Debian's aiosmtpd) on 127.0.0.1, for tests and the demo.

    smtp_server.py --port PORT --out DIR [--refuse-rcpt ADDR]... [--refuse-mail]
                   [--refuse-data] [--accept-only N] [--close-after-accept]
                   [--size N] [--pipelining]
                   [--tls-cert FILE --tls-key FILE (--starttls [--require-starttls]
                    | --implicit-tls)]
                   [--auth-file FILE [--auth-plaintext] [--auth-before-tls-only]]

PORT 0 lets the system pick. Once it listens it writes "PID PORT" to
DIR/ready. Every connection adds a line to DIR/connections.log. Message N
(from 1) is saved as N.eml (the data as received) and N.json (envelope and
what Python's email package reads from it), each part's decoded payload as
N.partK.bin; N.json is written last. --close-after-accept ends the connection
after each accepted message, as a relay with a limit of one message per
connection does. It runs until SIGTERM or SIGINT.
--size offers SIZE with that limit, --pipelining offers PIPELINING (aiosmtpd
reads pipelined commands in order anyway); --starttls offers STARTTLS with
the certificate, --implicit-tls speaks TLS from the first byte. N.json says
whether the message came over TLS ("tls") and after EHLO ("extended").
--auth-file (its first line the user, its second the password) offers
AUTH PLAIN and LOGIN, takes only that login and no message without it, over TLS unless
--auth-plaintext; --auth-before-tls-only offers AUTH before STARTTLS and
not after (a server a client must not log in to in the clear). N.json
names the user that logged in ("auth_user", null when none did).
"""
import argparse
import asyncio
import email
import email.policy
import json
import os
import signal
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def write_atomically(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def summarize(raw, out, n):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    summary = {
        "from": str(msg.get("from", "")),
        "to": [str(v) for v in msg.get_all("to", [])],
        "cc": [str(v) for v in msg.get_all("cc", [])],
        "bcc": [str(v) for v in msg.get_all("bcc", [])],
        "subject": str(msg.get("subject", "")),
        "defects": [],
        "parts": [],
    }
    for part in msg.walk():
        summary["defects"] += [type(d).__name__ for d in part.defects]
        if part.is_multipart():
            continue
        k = len(summary["parts"])
        name = "%d.part%d.bin" % (n, k)
        payload = part.get_payload(decode=True) or b""
        write_atomically(os.path.join(out, name), payload)
        summary["parts"].append({
            "content_type": part.get_content_type(),
            "name": part.get_param("name"),
            "filename": part.get_filename(),
            "encoding": str(part.get("content-transfer-encoding", "")),
            "file": name,
        })
    return summary


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.args.refuse_mail:
            return "550 5.7.1 sender refused"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.args.refuse_rcpt:
            return "550 5.1.1 <%s>: recipient refused" % address
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.refuse_data or (self.args.accept_only is not None and self.count >= self.args.accept_only):
            return "554 5.6.0 message refused"
        self.count += 1
        n = self.count
        out = self.args.out
        raw = envelope.original_content
        write_atomically(os.path.join(out, "%d.eml" % n), raw)
        record = {
            "tls": bool(getattr(session, "ssl", None)) or self.args.implicit_tls,
            "extended": bool(getattr(session, "extended_smtp", False)),
            "peer": list(session.peer),
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "auth_user": (session.auth_data.login.decode("utf-8", "replace")
                          if session.authenticated and isinstance(session.auth_data, LoginPassword) else None),
        }
        try:
            record.update(summarize(raw, out, n))
        except Exception as e:  # the test shows it; the server keeps going
            record["parse_error"] = repr(e)
        write_atomically(os.path.join(out, "%d.json" % n),
                         json.dumps(record, ensure_ascii=False, indent=1).encode("utf-8"))
        return "250 OK message %d accepted" % n

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.args.pipelining:
            responses.insert(len(responses) - 1, "250-PIPELINING")
        if self.args.auth_before_tls_only:
            responses = [r for r in responses if not r[4:].startswith("AUTH")]
            if not getattr(session, "ssl", None):
                responses.insert(len(responses) - 1, "250-AUTH PLAIN LOGIN")
        return responses


class Authenticator:
    """Takes the one login of the --auth-file."""

    def __init__(self, path):
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        self.user, self.password = lines[0], lines[1]

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


class LoggingSMTP(SMTP):
    def __init__(self, handler, out, close_after_accept=False, **kw):
        super().__init__(handler, **kw)
        self.out = out
        self.close_after_accept = close_after_accept

    async def smtp_DATA(self, arg):
        accepted = self.event_handler.count
        await super().smtp_DATA(arg)
        if self.close_after_accept and self.event_handler.count > accepted and self.transport is not None:
            self.transport.close()

    def connection_made(self, transport):
        with open(os.path.join(self.out, "connections.log"), "a") as f:
            f.write("%s %d\n" % transport.get_extra_info("peername")[:2])
        super().connection_made(transport)


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--refuse-rcpt", action="append", default=[])
    p.add_argument("--refuse-mail", action="store_true")
    p.add_argument("--refuse-data", action="store_true")
    p.add_argument("--accept-only", type=int, help="refuse every message after the first N")
    p.add_argument("--close-after-accept", action="store_true")
    p.add_argument("--size", type=int)
    p.add_argument("--pipelining", action="store_true")
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    p.add_argument("--starttls", action="store_true")
    p.add_argument("--require-starttls", action="store_true")
    p.add_argument("--implicit-tls", action="store_true")
    p.add_argument("--auth-file")
    p.add_argument("--auth-plaintext", action="store_true")
    p.add_argument("--auth-before-tls-only", action="store_true")
    args = p.parse_args()
    context = None
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
    smtp_options = {"data_size_limit": args.size}
    if args.starttls:
        smtp_options.update(tls_context=context, require_starttls=args.require_starttls)
    if args.auth_file:
        smtp_options.update(authenticator=Authenticator(args.auth_file), auth_required=True,
                            auth_require_tls=not args.auth_plaintext)

    loop = asyncio.get_running_loop()
    handler = Handler(args)
    # hostname given, so that aiosmtpd asks no resolver for our own name.
    server = await loop.create_server(
        lambda: LoggingSMTP(handler, args.out, close_after_accept=args.close_after_accept, hostname="localhost",
                            loop=loop, **smtp_options),
        "127.0.0.1", args.port, ssl=context if args.implicit_tls else None)
    port = server.sockets[0].getsockname()[1]
    stop = asyncio.Event()
    for s in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(s, stop.set)
    write_atomically(os.path.join(args.out, "ready"), b"%d %d\n" % (os.getpid(), port))
    await stop.wait()
    server.close()
    await server.wait_closed()


if __name__ == "__main__":
    asyncio.run(main())
