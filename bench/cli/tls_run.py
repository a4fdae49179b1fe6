#!/usr/bin/python3
"""TLS benchmark of skrivo-send: a 100 MiB attachment over STARTTLS beside a
TLS floor, curl and Python, and many small messages over one STARTTLS
connection with pipelining beside the lock-step floor and Python.

The sink offers STARTTLS and PIPELINING and refuses mail before STARTTLS,
with a certificate this run makes for 127.0.0.1 under a CA of its own; every
client verifies it. See README.md beside this file.
"""
import argparse
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

import run

HERE = run.HERE
MIB = run.MIB
OPENSSL = "/usr/bin/openssl"


def make_certificates(tmp):
    """A CA and a server certificate for 127.0.0.1 signed by it; returns
    (CA file, server certificate, server key)."""
    ca_key, ca, key, csr, cert = (tmp / n for n in ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    ext = tmp / "server.ext"
    ext.write_text("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                   "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    steps = [
        [OPENSSL, "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=skrivo bench CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
        [OPENSSL, "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"],
        [OPENSSL, "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
         "-days", "2", "-extfile", ext],
    ]
    for argv in steps:
        subprocess.run([str(a) for a in argv], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=30)
    return ca, cert, key


def help_text(binary):
    try:
        done = subprocess.run([str(binary), "--help"], capture_output=True, timeout=10, env=run.skrivo_env(binary))
    except (OSError, subprocess.TimeoutExpired):
        return ""
    return (done.stdout + done.stderr).decode(errors="replace")


# What a skrivo-send build needs to take part: STARTTLS required with a trust
# file, and the extended greeting. An older build lacks them: its rows are
# skipped.
SKRIVO_TLS_OPTIONS = ("--tls", "--tls-trust-file", "--extended")


def skrivo_tls_argv(binary, ca):
    """(extra argv for a STARTTLS send trusting `ca`, None) or (None, why)."""
    if not binary:
        return None, "skrivo-send is not built"
    words = help_text(binary).split()
    missing = [o for o in SKRIVO_TLS_OPTIONS if o not in words]
    if missing:
        return None, f"its --help does not name {', '.join(missing)} (a build without the TLS options)"
    return ["--tls", "starttls", "--tls-trust-file", str(ca), "--extended"], None


def attachment_section(bench, args, paths, port, skrivo, tls):
    size = args.size_mib * MIB
    data = bench.tmp / "attachment.bin"
    run.random_file(data, size)
    # The floors stream the same bytes encoded beforehand, from a file: the
    # encoding is skrivo-send's work, not theirs.
    encoded = bench.tmp / "attachment.b64"
    with open(encoded, "wb") as out:
        subprocess.run(["base64", "-w", "76", str(data)], stdout=out, check=True, timeout=args.timeout)
    b64 = 4 * ((size + 2) // 3)
    lo, hi = b64, b64 + b64 // 38 + 64 * 1024
    ca = str(paths["ca"])
    tools = []
    if tls:
        argv = [str(skrivo), "--server", "127.0.0.1", "--port", str(port), "--from", "a@x", "--to", "b@y",
                "--subject", "x", "--body", str(paths["body"]), "--quiet", "--attach", f"{data}:base64", *tls]
        tools.append(("skrivo-send", lambda: bench.run("skrivo-send", [argv], args.timeout, 1, lo, hi,
                                                       run.skrivo_env(skrivo))))
        # Without --quiet the byte count is reported after every line and
        # its progress lines go to the run's error file.
        shown = [a for a in argv if a != "--quiet"]
        tools.append(("progress shown", lambda: bench.run("progress shown", [shown], args.timeout, 1, lo, hi,
                                                          run.skrivo_env(skrivo))))
    tools += [
        ("python", lambda: bench.run("python", [["/usr/bin/python3", str(HERE / "py_attach.py"), str(port), str(data),
                                                 ca]], args.timeout, 1, lo, hi)),
        ("curl", lambda: bench.run("curl", [["/usr/bin/curl", "-s", "--ssl-reqd", "--cacert", ca,
                                             f"smtp://127.0.0.1:{port}", "--mail-from", "a@x", "--mail-rcpt", "b@y",
                                             "-F", f"file=@{data};encoder=base64", "-H", "Subject: x"]],
                                   args.timeout, 1, lo, hi)),
        ("floor", lambda: bench.run("floor", [[str(paths["stream"]), "--starttls", ca, str(port), str(encoded)]],
                                    args.timeout, 1, lo, hi)),
        ("libraries", lambda: bench.run("libraries", [[str(paths["libraries"]), "--starttls", ca, str(port),
                                                       str(data), str(encoded)]],
                                        args.timeout, 1, lo, hi)),
    ]
    print(f"{args.size_mib} MiB attachment over STARTTLS, {args.reps} rounds:", flush=True)
    res = run.alternate(bench, tools, args.reps)
    data.unlink()
    encoded.unlink()
    return res


def pipelining_section(bench, args, paths, port, skrivo, tls):
    """Returns (results, name -> median reply writes per message)."""
    n = args.count
    body = paths["body"].read_bytes()
    ca = str(paths["ca"])
    writes = {}

    def runner(name, argv, env=None):
        def one():
            got = bench.run(name, [argv], args.timeout, n, n * len(body), n * 4096, env)
            if got:
                writes.setdefault(name, []).append(bench.last_counts["rounds"] / n)
            return got
        return name, one

    tools = []
    if tls:
        tools.append(runner("skrivo-send", run.repeat_argv(skrivo, paths, port, n) + tls, run.skrivo_env(skrivo)))
    tools += [
        runner("python", ["/usr/bin/python3", str(HERE / "py_repeat.py"), str(port), str(n), str(paths["eml"]), ca]),
        runner("floor", [str(paths["lockstep"]), "--starttls", ca, str(port), str(n), str(paths["eml"])]),
    ]
    print(f"{n} small messages on one STARTTLS connection, the sink offering PIPELINING, {args.reps} rounds:",
          flush=True)
    res = run.alternate(bench, tools, args.reps)
    return res, {name: sorted(w)[len(w) // 2] for name, w in writes.items()}


def print_tables(args, big, rep, writes, skip_reason):
    names = ["skrivo-send", "progress shown", "python", "curl", "floor", "libraries"]
    floor = big.get("floor", (None,))[0]
    curl = big.get("curl", (None,))[0]
    print()
    print(f"One message, {args.size_mib} MiB attachment, base64, over STARTTLS (median of {args.reps}; "
          "peak RSS = max over runs; CPU = user + system, all processes)")
    print(f"{'tool':<14}{'seconds':>9}{'CPU s':>8}{'peak RSS MiB':>14}{'x curl':>8}{'x floor':>9}")
    def why(name):
        skrivo = name in ("skrivo-send", "progress shown")
        return f" skipped: {skip_reason}" if skrivo and skip_reason else "all runs failed"

    run.print_rows(names, big, why, lambda name, r: f"{name:<14}{r[0]:9.3f}{r[3]:8.2f}{r[1]:14.1f}"
                   f"{run.fmt_ratio(r[0], curl)}{run.fmt_ratio(r[0], floor)}")
    sk = big.get("skrivo-send")
    if sk:
        print("targets:")
        if floor:
            print(f"  skrivo-send <= 1.3 x TLS floor : {sk[0] / floor:.2f} x  {run.verdict(sk[0] <= 1.3 * floor)}")
        print(f"  peak RSS < 16 MiB              : {sk[1]:.1f} MiB  {run.verdict(sk[1] < 16)}")
        libs = big.get("libraries")
        if libs:
            print(f"  (the libraries alone           : {libs[1]:.1f} MiB; skrivo-send's own share "
                  f"{sk[1] - libs[1]:+.1f} MiB)")

    py = rep.get("python", (None,))[0]
    fl = rep.get("floor", (None,))[0]
    print()
    print(f"{args.count} small messages over one STARTTLS connection, the sink offering PIPELINING "
          f"(median of {args.reps}; reply writes = the sink's writes of replies per message, one per round trip)")
    print(f"{'tool':<14}{'seconds':>9}{'CPU s':>8}{'msgs/s':>9}{'reply writes':>14}{'x python':>10}{'x floor':>9}")
    run.print_rows(("skrivo-send", "python", "floor"), rep, why,
                   lambda name, r: f"{name:<14}{r[0]:9.3f}{r[3]:8.2f}{args.count / r[0]:9.0f}"
                   f"{writes.get(name, 0):14.2f}  {run.fmt_ratio(r[0], py)}{run.fmt_ratio(r[0], fl)}")
    sk = rep.get("skrivo-send")
    if sk:
        print("targets:")
        if fl:
            print(f"  skrivo-send <= 0.8 x lock-step floor : {sk[0] / fl:.2f} x  {run.verdict(sk[0] <= 0.8 * fl)}")
        if py:
            print(f"  skrivo-send <= 0.5 x python          : {sk[0] / py:.2f} x  {run.verdict(sk[0] <= 0.5 * py)}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(run.REPO / "build"), help="build folder holding bin/ (default: %(default)s)")
    ap.add_argument("--skrivo", help="skrivo-send to measure (default: BUILD/bin/skrivo-send)")
    ap.add_argument("--reps", type=int, default=3, help="rounds of each tool (default 3)")
    ap.add_argument("--size-mib", type=int, default=100, help="attachment size (default 100)")
    ap.add_argument("--count", type=int, default=2000, help="small messages (default 2000)")
    ap.add_argument("--timeout", type=float, default=120, help="seconds per run (default 120)")
    args = ap.parse_args()
    if not (1 <= args.reps <= 20 and 1 <= args.size_mib <= 4096 and 1 <= args.count <= 100000):
        ap.error("reps 1..20, size-mib 1..4096, count 1..100000")

    build = Path(args.build)
    paths = {"sink": build / "bin" / "smtp-sink", "stream": build / "bin" / "smtp-floor-stream",
             "lockstep": build / "bin" / "smtp-floor-lockstep", "libraries": build / "bin" / "smtp-floor-libraries"}
    for p in paths.values():
        if not p.exists():
            sys.exit(f"missing {p}: build the bench/cli targets first (see README.md)")
    for tool in (run.TIME, OPENSSL, "/usr/bin/curl"):
        if not Path(tool).exists():
            sys.exit(f"missing {tool} (see README.md)")
    skrivo = run.find_skrivo(args, build)

    signal.signal(signal.SIGTERM, run.on_signal)
    signal.signal(signal.SIGINT, run.on_signal)
    tmp = Path(tempfile.mkdtemp(prefix="skrivo-tls-bench-", dir="/tmp"))
    sink = None
    try:
        paths["ca"], cert, key = make_certificates(tmp)
        paths["body"] = tmp / "body.txt"
        paths["body"].write_bytes(b"A short note for the benchmark.\r\nSecond line of text.\r\n")
        paths["eml"] = tmp / "small.eml"
        paths["eml"].write_bytes(b"From: a@x\r\nTo: b@y\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
                                 b"Content-Type: text/plain; charset=us-ascii\r\n\r\n"
                                 + paths["body"].read_bytes())
        tls, skip_reason = skrivo_tls_argv(skrivo, paths["ca"])
        if skip_reason:
            print(f"skrivo-send rows skipped: {skip_reason}", flush=True)
        sink = run.Sink(paths["sink"], tmp / "sink.log", ["--starttls", str(cert), str(key)])
        bench = run.Bench(sink, tmp)
        big = attachment_section(bench, args, paths, sink.port, skrivo, tls)
        rep, writes = pipelining_section(bench, args, paths, sink.port, skrivo, tls)
        print_tables(args, big, rep, writes, skip_reason)
        return run.exit_status(bench)
    except (run.Stop, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        print(f"stopped: {e}", file=sys.stderr)
        return 1
    finally:
        run.clean_up(sink, tmp)


if __name__ == "__main__":
    sys.exit(main())
