"""Python peer: the same ready-made message COUNT times with sendmail() on
one connection; with CAFILE after STARTTLS, verified.
Usage: py_repeat.py PORT COUNT MESSAGE-FILE [CAFILE]"""
import smtplib
import ssl
import sys


def main():
    port, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    with open(path, "rb") as f:
        message = f.read()
    with smtplib.SMTP("127.0.0.1", port, timeout=60) as smtp:
        if len(sys.argv) > 4:
            smtp.starttls(context=ssl.create_default_context(cafile=sys.argv[4]))
        for _ in range(count):
            smtp.sendmail("a@x", ["b@y"], message)


main()
