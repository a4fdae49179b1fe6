#!/usr/bin/python3
"""Parses a message as a receiving mail program would and checks it against
what the sender meant to send.

usage: parse_message.py MESSAGE EXPECTED.json
MESSAGE is the data as the server stored it (dot transparency undone).
Exits 0 when everything matches; otherwise prints each mismatch and exits 1.
"""
import binascii
import email
import email.policy
import json
import sys

failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def addresses(headers):
    return [(a.display_name, a.addr_spec) for h in headers or [] for a in h.addresses]


def uudecode(text, want_name):
    lines = text.split("\r\n")
    try:
        begin = lines.index("begin 644 " + want_name)
    except ValueError:
        failures.append(f"uuencoded part: no begin line for {want_name!r} in {lines[:4]!r}")
        return b""
    check("uuencoded part: line before begin", lines[begin - 1], "=" * 61)
    data = b""
    for line in lines[begin + 1:]:
        if line == "end":
            return data
        # The whole line: binascii refuses padding that is not zero.
        try:
            data += binascii.a2b_uu(line)
        except binascii.Error as e:
            failures.append(f"uuencoded line {line!r}: {e}")
    failures.append("uuencoded part: no end line")
    return data


def header_defects(msg):
    found = []
    for name, value in msg.items():
        for d in getattr(value, "defects", ()):
            found.append((name, str(value), type(d).__name__))
    return found


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    with open(sys.argv[2], encoding="utf-8") as f:
        want = json.load(f)
    msg = email.message_from_bytes(raw, policy=email.policy.default)

    check("message defects", [type(d).__name__ for d in msg.defects], [])
    allowed = [("To", a, "InvalidHeaderDefect") for a in want["bare_to"]]
    check("header defects", header_defects(msg), allowed)

    check("From", addresses(msg.get_all("From")), [tuple(want["from"])])
    check("To", addresses(msg.get_all("To")), [tuple(x) for x in want["to"]])
    check("cc", addresses(msg.get_all("cc")), [tuple(x) for x in want["cc"]])
    subject = msg["Subject"]
    check("Subject", None if subject is None else str(subject), want["subject"])
    check("Date parses", msg["Date"] is not None and msg["Date"].datetime is not None, True)
    check("one Date", len(msg.get_all("Date") or []), 1)
    check("one Message-ID", len(msg.get_all("Message-ID") or []), 1)
    multipart = bool(want["attachments"])
    check("content type", msg.get_content_type(), "multipart/mixed" if multipart else "text/plain")
    parts = list(msg.iter_parts()) if multipart else [msg]
    check("number of parts", len(parts), 1 + len(want["attachments"]))
    if not parts:
        return
    body = parts[0]
    check("body type", body.get_content_type(), "text/plain")
    check("body charset", body.get_content_charset(), want["body_charset"])
    check("body", body.get_content(), want["body"])

    for part, att in zip(parts[1:], want["attachments"]):
        label = att["filename"]
        check(label + " defects", [type(d).__name__ for d in part.defects], [])
        check(label + " header defects", header_defects(part), [])
        check(label + " filename", part.get_filename(), att["filename"])
        check(label + " type", part.get_content_type(), att["content_type"])
        check(label + " disposition", part.get_content_disposition(), "attachment")
        expected = binascii.a2b_base64(att["bytes"])
        if att["kind"] == "uuencode":
            got = uudecode(part.get_payload(), att["uu_name"])
        elif att["kind"] == "text":
            got = part.get_content().encode("latin-1")
        else:
            got = part.get_payload(decode=True)
        check(label + " bytes", got, expected)

    # The older API reads the names on its own path: RFC 2231 values too.
    old = email.message_from_bytes(raw, policy=email.policy.compat32)
    check("compat32 message defects", [type(d).__name__ for d in old.defects], [])
    old_parts = old.get_payload() if multipart else []
    for part, att in zip(old_parts[1:], want["attachments"]):
        label = "compat32 " + att["filename"]
        check(label + " defects", [type(d).__name__ for d in part.defects], [])
        check(label + " filename", part.get_filename(), att["filename"])


if __name__ == "__main__":
    main()
    for f in failures:
        print("MISMATCH", f)
    sys.exit(1 if failures else 0)
