#!/usr/bin/python3
"""Makes the certificates of a test run (python3-cryptography).

    make_certs.py DIR

Writes into DIR a private CA (ca.pem, ca.key) and, each with NAME.pem (the
certificate), NAME.key and NAME.pins (two lines: "sha256/<base64>" of the
certificate's DER form, then of its public key's SubjectPublicKeyInfo):
    valid       issued by the CA for mail.test, localhost and 127.0.0.1
    expired     the same, its time over since yesterday
    wronghost   issued by the CA for other.test only
    selfsigned  for mail.test and 127.0.0.1, issued by itself
"""
import base64
import datetime
import hashlib
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def key():
    return ec.generate_private_key(ec.SECP256R1())


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def sans(entries):
    out = []
    for e in entries:
        try:
            out.append(x509.IPAddress(ipaddress.ip_address(e)))
        except ValueError:
            out.append(x509.DNSName(e))
    return x509.SubjectAlternativeName(out)


def build(subject_key, cn, issuer_name, issuer_key, start, end, hosts=None, ca=False):
    b = (x509.CertificateBuilder()
         .subject_name(name(cn))
         .issuer_name(issuer_name)
         .public_key(subject_key.public_key())
         .serial_number(x509.random_serial_number())
         .not_valid_before(start)
         .not_valid_after(end)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        b = b.add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                          content_commitment=False, key_encipherment=False,
                                          data_encipherment=False, key_agreement=False,
                                          encipher_only=False, decipher_only=False), critical=True)
    else:
        b = b.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
    if hosts:
        b = b.add_extension(sans(hosts), critical=False)
    return b.sign(issuer_key, hashes.SHA256())


def pin(data):
    return "sha256/" + base64.b64encode(hashlib.sha256(data).digest()).decode()


def write(out, stem, cert, k):
    with open(os.path.join(out, stem + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(out, stem + ".key"), "wb") as f:
        f.write(k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()))
    spki = cert.public_key().public_bytes(serialization.Encoding.DER,
                                          serialization.PublicFormat.SubjectPublicKeyInfo)
    with open(os.path.join(out, stem + ".pins"), "w") as f:
        f.write(pin(cert.public_bytes(serialization.Encoding.DER)) + "\n" + pin(spki) + "\n")


def main():
    out = sys.argv[1]
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    day = datetime.timedelta(days=1)
    ca_key = key()
    ca = build(ca_key, "Skrivo Test CA", name("Skrivo Test CA"), ca_key, now - 30 * day, now + 365 * day, ca=True)
    write(out, "ca", ca, ca_key)
    here = ["mail.test", "localhost", "127.0.0.1"]
    for stem, hosts, start, end in [
        ("valid", here, now - day, now + 30 * day),
        ("expired", here, now - 30 * day, now - day),
        ("wronghost", ["other.test"], now - day, now + 30 * day),
    ]:
        k = key()
        write(out, stem, build(k, hosts[0], ca.subject, ca_key, start, end, hosts), k)
    k = key()
    write(out, "selfsigned", build(k, "mail.test", name("mail.test"), k, now - day, now + 30 * day,
                                   ["mail.test", "127.0.0.1"]), k)


if __name__ == "__main__":
    main()
