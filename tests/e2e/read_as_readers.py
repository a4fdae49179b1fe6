#!/usr/bin/python3
"""Reads a stored message as the readers users have would, and checks it
against what the sender gave.

usage: read_as_readers.py MESSAGE EXPECTED.json WORKDIR
Both of Python's email policies (default and compat32) must find no defect,
decode every header to what was given and every part byte for byte;
uuencoded parts must also come back whole from GNU uudecode. Prints every
mismatch and exits 1 when there is one.
"""
import base64
import email
import email.header
import email.policy
import email.utils
import json
import os
import subprocess
import sys

failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def compat_text(value):
    return str(email.header.make_header(email.header.decode_header(value)))


def compat_addresses(msg, field):
    return [[compat_text(n) if n else "", a] for n, a in email.utils.getaddresses(msg.get_all(field) or [])]


def default_addresses(msg, field):
    return [[a.display_name, a.addr_spec] for h in msg.get_all(field) or [] for a in h.addresses]


def uudecode(payload, label, workdir):
    src = os.path.join(workdir, "part.uue")
    out = os.path.join(workdir, "part.out")
    with open(src, "wb") as f:
        f.write(payload)
    if os.path.exists(out):
        os.remove(out)
    run = subprocess.run(["uudecode", "-o", out, src], capture_output=True, timeout=30)
    if run.returncode != 0 or run.stderr:
        failures.append(f"{label}: uudecode said {run.stderr!r} (exit {run.returncode})")
        return b""
    with open(out, "rb") as f:
        return f.read()


def read(raw, want, policy, name, workdir):
    msg = email.message_from_bytes(raw, policy=policy)
    check(name + " message defects", [type(d).__name__ for d in msg.defects], [])
    modern = policy is email.policy.default
    addresses = default_addresses if modern else compat_addresses
    text = str if modern else compat_text
    check(name + " From", addresses(msg, "From"), [want["from"]])
    check(name + " To", addresses(msg, "To"), want["to"])
    check(name + " cc", addresses(msg, "cc"), want["cc"])
    check(name + " one To field", len(msg.get_all("To") or []), 1 if want["to"] else 0)
    subject = msg["Subject"]
    check(name + " Subject", None if subject is None else text(subject), want["subject"])
    for field, value in want["headers"].items():
        check(name + " " + field, text(msg[field]), value)
    parts = list(msg.walk())[1:] if msg.is_multipart() else [msg]
    check(name + " parts", len(parts), len(want["parts"]))
    for part, w in zip(parts, want["parts"]):
        label = f"{name} part {w['label']}"
        check(label + " defects", [type(d).__name__ for d in part.defects], [])
        check(label + " type", part.get_content_type(), w["type"])
        if "charset" in w:
            check(label + " charset", part.get_content_charset(), w["charset"])
        if "filename" in w:
            check(label + " filename", part.get_filename(), w["filename"])
        expected = base64.b64decode(w["bytes"])
        payload = part.get_payload(decode=True)
        if w["kind"] == "uuencode":
            got = uudecode(payload, label, workdir)
        else:
            got = payload
        check(label + " bytes", got, expected)
        if modern and w["type"] == "text/plain" and w["kind"] != "uuencode" and "charset" in w:
            check(label + " text", part.get_content(), expected.decode(w["charset"]))


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    with open(sys.argv[2], encoding="utf-8") as f:
        want = json.load(f)
    read(raw, want, email.policy.default, "default", sys.argv[3])
    read(raw, want, email.policy.compat32, "compat32", sys.argv[3])


if __name__ == "__main__":
    main()
    for f in failures:
        print("MISMATCH", f)
    sys.exit(1 if failures else 0)
