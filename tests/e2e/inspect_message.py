#!/usr/bin/python3
"""Parses a received message with Python's email package and reports it.

usage: inspect_message.py MESSAGE.eml OUTFOLDER

Prints one item a line:
  defect WHERE CLASS: TEXT      every defect of the message, a part or a header
  header NAME: VALUE            the top-level header fields, in order
  address NAME ADDR|DISPLAY     each address of the To and cc fields
  part N TYPE NAME PATH         leaf part N (0 is the text; NAME is the name
                                parameter of its Content-Type), its decoded
                                bytes written to PATH; a uuencoded part is
                                decoded line by line with binascii.a2b_uu
  uuerror N TEXT                a uuencoded part that does not decode
"""
import binascii
import email
import email.policy
import os
import sys


def uudecode(data):
    lines = data.split(b"\r\n")
    begin = next((i for i, l in enumerate(lines) if l.startswith(b"begin ")), None)
    if begin is None:
        return None, "no begin line"
    out = bytearray()
    i = begin + 1
    # The data lines end with the line of length 0, "`", then "end".
    while i < len(lines) and lines[i] != b"`":
        # The whole line: binascii refuses padding that is not zero.
        out += binascii.a2b_uu(lines[i])
        i += 1
    if i + 1 >= len(lines) or lines[i + 1] != b"end":
        return None, "no line of length 0 and end after the data"
    return bytes(out), None


def main():
    # The test reads the report as UTF-8 whatever the locale.
    sys.stdout.reconfigure(encoding="utf-8")
    path, outdir = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)

    for name, value in msg.items():
        print(f"header {name}: {value}")
        if name.lower() in ("to", "cc"):
            for a in value.addresses:
                print(f"address {name} {a.addr_spec}|{a.display_name}")

    leaf = 0
    for n, part in enumerate(msg.walk()):
        for d in part.defects:
            print(f"defect part{n} {type(d).__name__}: {d}")
        for name, value in part.items():
            for d in getattr(value, "defects", ()):
                print(f"defect part{n}/{name} {type(d).__name__}: {d}")
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True)
        if b"\r\nbegin " in b"\r\n" + data and part.get("Content-Transfer-Encoding") is None \
                and part.get_content_type() == "application/octet-stream":
            data, err = uudecode(data)
            if err:
                print(f"uuerror {leaf} {err}")
                data = b""
        out = os.path.join(outdir, f"part-{leaf}.bin")
        with open(out, "wb") as f:
            f.write(data)
        print(f"part {leaf} {part.get_content_type()} {part.get_param('name') or '-'} {out}")
        leaf += 1


if __name__ == "__main__":
    main()
