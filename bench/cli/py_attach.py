"""Python peer: one message with one attachment, built by the email package
and sent by smtplib.send_message; with CAFILE after STARTTLS, verified.
Usage: py_attach.py PORT FILE [CAFILE]"""
import smtplib
import ssl
import sys
from email.message import EmailMessage


def main():
    port, path = int(sys.argv[1]), sys.argv[2]
    msg = EmailMessage()
    msg["From"] = "a@x"
    msg["To"] = "b@y"
    msg["Subject"] = "x"
    msg.set_content("Attached.\n")
    with open(path, "rb") as f:
        msg.add_attachment(f.read(), maintype="application",
                           subtype="octet-stream", filename="data.bin")
    with smtplib.SMTP("127.0.0.1", port, timeout=120) as smtp:
        if len(sys.argv) > 3:
            smtp.starttls(context=ssl.create_default_context(cafile=sys.argv[3]))
        smtp.send_message(msg)


main()
