#!/usr/bin/python3
"""Reads a received message as a mail program would, with Python's email
package, and prints what a reader sees as JSON.

usage: read_message.py MESSAGE.eml

{"from"|"to"|"cc": [[display name, address], ...] as the address lists parse,
 "subject": the decoded subject, "longest_line": octets of the longest line
 (CR LF not counted), "defects": every defect found, "parts": [{"filename",
 "name", "content_type", "charset", "encoding", "payload": decoded bytes in
 base64}]}
"""
import base64
import email
import email.policy
import json
import sys


def addresses(msg, name):
    return [[a.display_name, a.addr_spec] for h in msg.get_all(name, []) for a in h.addresses]


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = []
    parts = []
    for part in msg.walk():
        defects += [type(d).__name__ for d in part.defects]
        for name, value in part.items():
            defects += [name + ": " + type(d).__name__ for d in getattr(value, "defects", ())]
        if part.is_multipart():
            continue
        parts.append({
            "filename": part.get_filename(),
            "name": part.get_param("name"),
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset() or "",
            "encoding": str(part.get("content-transfer-encoding", "")),
            "payload": base64.b64encode(part.get_payload(decode=True) or b"").decode("ascii"),
        })
    report = {
        "from": addresses(msg, "from"),
        "to": addresses(msg, "to"),
        "cc": addresses(msg, "cc"),
        "subject": str(msg.get("subject", "")),
        "longest_line": max(len(line) for line in raw.split(b"\r\n")),
        "defects": defects,
        "parts": parts,
    }
    json.dump(report, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
