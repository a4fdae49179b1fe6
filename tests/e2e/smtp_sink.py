#!/usr/bin/python3
"""Local SMTP server for the end-to-end tests.

usage: smtp_sink.py FOLDER PORT

Listens on 127.0.0.1:PORT and saves message N as FOLDER/message-N.eml (the
data as received, dot transparency undone) and FOLDER/message-N.json (the
envelope: mail_from, rcpt_tos), the JSON last, so that its presence means the
message is complete. Prints "ready" and writes FOLDER/ready once listening.
Runs until it gets SIGTERM.
"""
import json
import os
import signal
import sys

from aiosmtpd.controller import Controller


class Saver:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, f"message-{self.count}")
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json.part", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, f)
        os.rename(base + ".json.part", base + ".json")
        return "250 Message accepted"


def main():
    folder, port = sys.argv[1], int(sys.argv[2])
    controller = Controller(Saver(folder), hostname="127.0.0.1", port=port)
    controller.start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        with open(os.path.join(folder, "ready"), "w") as f:
            f.write("ready\n")
        print("ready", flush=True)
        while True:
            signal.pause()
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
