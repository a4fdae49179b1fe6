"""Python peer: one message with one attachment, built by the email package
and sent by smtplib.send_message.  Usage: py_attach.py PORT FILE"""
import smtplib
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
        smtp.send_message(msg)


main()
