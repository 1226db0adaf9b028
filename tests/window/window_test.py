#!/usr/bin/env python3
"""Window tests, run under xvfb-run: the agent with the embedded test page.

  window_test.py bridge|second_launch|close|first_launch|signal AGENT X_CLOSE_WINDOW

bridge         the test page's calls through window.__KORVANE__ (commands, events, plug-ins,
               permission list, scopes, policy, nonces, calls nested too deep) as it
               reports them in the log
second_launch  a hand-over nested too deep is refused and logged; then a second start with
               a sign-in callback link hands it to the first instance, which emits
               "oauth-callback"; the second exits 0 and logs nothing
close          a delete request to window "main" runs the graceful shutdown in order and
               the process exits 0
first_launch   a start with a sign-in callback link delivers it as "oauth-callback" once
               the page listens
signal         SIGTERM runs the same shutdown as a close of window "main"
"""
import base64
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

IDENTIFIER = "ai.korvane.desktop"
CALLBACK = "korvane://oauth/callback?code=1"
LAUNCH = "korvane://launch?from=test"


# Bytes that are not UTF-8 (a PNG signature among them), to be carried unchanged.
BINARY_BODY = bytes([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0xFF, 0xFE, 0x80, 0xC3])


class EchoHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def _answer(self):
        if self.path.startswith("/redirect"):
            self.send_response(302)
            self.send_header("Location", "http://example.com/")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/binary"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(BINARY_BODY)))
            self.end_headers()
            self.wfile.write(BINARY_BODY)
            return
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else ""
        out = json.dumps({"method": self.command, "path": self.path, "xTest": self.headers.get("X-Test"),
                          "body": body}).encode()
        self.send_response(201)
        self.send_header("Content-Type", "application/json")
        self.send_header("X-Reply", "ok")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    do_GET = do_POST = _answer


class Agent:
    def __init__(self, agent, xclose):
        self.agent, self.xclose = agent, xclose
        self.tmp = Path(tempfile.mkdtemp(prefix="korvane-window-"))
        for d in ("home", "data", "config", "cache", "run", "bin"):
            (self.tmp / d).mkdir(mode=0o700)
        opener = self.tmp / "bin" / "xdg-open"
        opener.write_text('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % (self.tmp / "opened.txt"))
        opener.chmod(0o755)
        self.env = dict(os.environ)
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.env.update(HOME=str(self.tmp / "home"), XDG_DATA_HOME=str(self.tmp / "data"),
                        XDG_CONFIG_HOME=str(self.tmp / "config"), XDG_CACHE_HOME=str(self.tmp / "cache"),
                        XDG_RUNTIME_DIR=str(self.tmp / "run"),
                        PATH=str(self.tmp / "bin") + os.pathsep + os.environ.get("PATH", ""))
        self.data = self.tmp / "data" / IDENTIFIER
        self.log = self.data / "logs" / "logs.log"
        self.product_log = self.data / "logs" / "Korvane QA Platform.log"
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), EchoHandler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        # An https server whose certificate no trusted authority signed.
        key, cert = self.tmp / "key.pem", self.tmp / "cert.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                        str(cert), "-days", "1", "-subj", "/CN=localhost"], check=True, capture_output=True)
        self.tls_server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), EchoHandler)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        self.tls_server.socket = tls.wrap_socket(self.tls_server.socket, server_side=True)
        threading.Thread(target=self.tls_server.serve_forever, daemon=True).start()
        self.data.mkdir(parents=True)
        (self.data / "window-test.json").write_text(json.dumps({"port": self.server.server_address[1],
                                                                "tlsPort": self.tls_server.server_address[1]}))
        self.proc = None

    def start(self, *args):
        self.out = open(self.tmp / "stdout.txt", "wb")
        self.proc = subprocess.Popen([self.agent, *args], env=self.env, stdout=self.out, stderr=subprocess.STDOUT)

    @staticmethod
    def read_lines(path):
        # Whole lines only: the logger may be half-way through the last one. (Not
        # splitlines(): a record may hold U+2028.)
        try:
            return Path(path).read_text(encoding="utf-8", errors="replace").split("\n")[:-1]
        except FileNotFoundError:
            return []

    def lines(self):
        # Records reach the console and the log files within moments (at once for a
        # warning or an error), and all of them by the end.
        return self.read_lines(self.tmp / "stdout.txt")

    def wait_line(self, marker, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for line in self.lines():
                if marker in line:
                    return line
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        self.dump()
        raise AssertionError("no log line with %r" % marker)

    def result(self):
        line = self.wait_line("WINDOW-TEST-RESULT ")
        try:
            return json.loads(line.split("WINDOW-TEST-RESULT ", 1)[1])
        except ValueError:
            raise AssertionError("result line is not JSON: %r" % line)

    def close_window(self):
        subprocess.run([self.xclose, "Korvane", "10"], check=True, env=self.env)

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.dump()
            raise

    def dump(self):
        sys.stderr.write("---- log ----\n" + "\n".join(self.lines()[-80:]) + "\n")
        try:
            sys.stderr.write("---- stdout ----\n" + (self.tmp / "stdout.txt").read_text(errors="replace")[-4000:])
        except FileNotFoundError:
            pass

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.server.shutdown()
        self.tls_server.shutdown()
        shutil.rmtree(self.tmp, ignore_errors=True)


def check(cond, what, value=None):
    if not cond:
        raise AssertionError("%s (got %r)" % (what, value))


def case_bridge(a):
    a.start(LAUNCH)
    r = a.result()
    check("crashed" not in r, "test page ran to its end", r.get("crashed"))
    check(r["bridgePresent"] and r["hashedInlineRan"], "bridge present and the hashed inline script ran", r)
    check(r["status"] == {"ok": "disconnected"}, "command value", r["status"])
    check("err" in r["badArgs"] and r["badArgs"]["err"].startswith("invalid args `profileId`"),
          "command error text", r["badArgs"])
    check(r["unknown"] == {"err": "Command no_such_command not found"}, "unknown command", r["unknown"])
    check(r["profile"] == {"ok": "p-1"}, "command round trip", r["profile"])
    check(r["echo"] == {"event": "window-test:echo", "payload": {"n": 42, "text": "\u2028 é </script>"}},
          "event with payload", r["echo"])
    check(r["storeGet"] == {"ok": [1, "two"]} and r["storeSave"] == {"ok": None}, "store", r)
    too_deep = {"err": "the command nests its values deeper than 256 levels"}
    check(r["deepPost"] == too_deep and r["deepInvoke"] == too_deep, "calls nested too deep refused",
          (r["deepPost"], r["deepInvoke"]))
    check(r["afterDeep"] == {"ok": None}, "nothing set by the calls refused", r["afterDeep"])
    saved = json.loads((a.data / "settings.json").read_text())
    check(saved == {"k": [1, "two"]}, "store file written", saved)
    check("err" in r["storeBadPath"], "store path outside the data directory refused", r["storeBadPath"])
    check(r["openPath"].get("err", "").endswith('not allowed on window "main"'),
          "plug-in command refused by the permission list", r["openPath"])
    check(r["shell"].get("err", "").startswith("program not allowed"), "shell scope refuses", r["shell"])
    check(r["openBad"] == {"err": "Not allowed to open url https://evil.example.com/"}, "opener scope", r["openBad"])
    check("err" in r["openMailto"], "mailto refused", r["openMailto"])
    check(r["openDocs"] == {"ok": None}, "documentation link opened", r["openDocs"])
    # No notification service on this desktop (no session bus): not granted, and a notice
    # fails with its reason instead of passing for shown.
    check(r["notifyGranted"] == {"ok": False}, "notification permission without a service", r["notifyGranted"])
    check(r["notify"].get("err", "").startswith("Failed to show notification: "), "notification failure",
          r["notify"])
    check(r["deepLinks"] == {"ok": [LAUNCH]}, "deep links of the first launch", r["deepLinks"])
    check(r["appVersion"] == {"ok": "3.0.3"}, "app version", r["appVersion"])
    f = r["fetchLocal"].get("ok")
    check(f and f["status"] == 201 and ["x-reply", "ok"] in [[k.lower(), v] for k, v in f["headers"]],
          "native fetch to localhost", r["fetchLocal"])
    check(json.loads(f["body"]) == {"method": "POST", "path": "/echo?x=1", "xTest": "yes", "body": "hello"},
          "fetch request as sent", f["body"])
    b = r["fetchBinary"].get("ok") or {}
    check(b.get("bodyEncoding") == "base64" and base64.b64decode(b.get("body", "")) == BINARY_BODY,
          "binary body carried unchanged", r["fetchBinary"])
    check("bodyEncoding" not in f, "text body carried as text", f)
    check(r["fetchRemoteHttp"].get("err", "").startswith("url not allowed"), "plain http elsewhere refused",
          r["fetchRemoteHttp"])
    check(r["fetchRedirectOut"].get("err", "").startswith("url not allowed"), "redirect out of scope refused",
          r["fetchRedirectOut"])
    check("certificate verify failed" in r["fetchUntrustedTls"].get("err", ""), "untrusted TLS peer refused",
          r["fetchUntrustedTls"])
    check(r["lateInlineRan"] is False, "inline script without its hash did not run", r["lateInlineRan"])
    check(any(v["directive"].startswith("script-src") for v in r["violations"]), "policy violation reported",
          r["violations"])
    p1, p2 = r["pages"]
    check(len(p1["nonces"]) == 1 and len(p2["nonces"]) == 1 and p1["nonces"] != p2["nonces"],
          "fresh style nonce per response", r["pages"])
    for p in (p1, p2):
        check("'nonce-%s'" % p["nonces"][0] in p["csp"] and "'sha256-" in p["csp"], "nonce and hashes in policy", p)
        check("'unsafe-eval'" not in p["csp"], "no unsafe-eval", p["csp"])
    check(r["scriptCsp"] is None and r["scriptType"].startswith("text/javascript"), "script without policy", r)
    check(r["deepRouteIsRoot"], "unknown route serves the root page", r)
    opened = (a.tmp / "opened.txt").read_text().splitlines()
    check(opened == ["https://docs.korvane.ai/guide"], "xdg-open called once with the URL", opened)
    a.close_window()
    check(a.wait_exit(30) == 0, "exit status 0")


def case_second_launch(a):
    a.start()
    a.result()
    # A hand-over nested too deep is refused, unacknowledged and logged; the first instance
    # goes on to serve the launch after it.
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect(str(a.tmp / "run" / (IDENTIFIER + ".sock")))
        s.sendall(b'{"args":["/x"],"x":' + b"[" * 100000 + b"]" * 100000 + b"}\n")
        answer = s.recv(16)
    check(answer == b"", "deep hand-over not acknowledged", answer)
    a.wait_line("Refused a hand-over from another launch: the hand-over nests deeper than 256 levels", timeout=10)
    second = subprocess.run([a.agent, CALLBACK], env=a.env, capture_output=True, timeout=20)
    check(second.returncode == 0, "second launch exits 0", second.returncode)
    check(second.stdout == b"", "second launch prints nothing", second.stdout)
    line = a.wait_line("WINDOW-TEST-EVENT ", timeout=20)
    event = json.loads(line.split("WINDOW-TEST-EVENT ", 1)[1])
    check(event == {"event": "oauth-callback", "payload": CALLBACK}, "oauth-callback with the whole URL", event)
    desktop = a.tmp / "data" / "applications" / (IDENTIFIER + ".desktop")
    check("MimeType=x-scheme-handler/korvane;" in desktop.read_text(), "URL scheme registered", desktop)
    a.close_window()
    check(a.wait_exit(30) == 0, "exit status 0")
    for path in (a.log, a.product_log):
        records = a.read_lines(path)
        check(sum("Korvane QA Agent starting..." in l for l in records) == 1, "one start banner in " + path.name)


def case_first_launch(a):
    # The link that starts the agent reaches the page once it listens, as a handed-over one.
    a.start(CALLBACK)
    line = a.wait_line("WINDOW-TEST-EVENT ", timeout=30)
    event = json.loads(line.split("WINDOW-TEST-EVENT ", 1)[1])
    check(event == {"event": "oauth-callback", "payload": CALLBACK}, "oauth-callback of the first launch", event)
    a.result()
    time.sleep(0.5)
    events = [l for l in a.lines() if "WINDOW-TEST-EVENT " in l]
    check(len(events) == 1, "delivered once", events)
    a.close_window()
    check(a.wait_exit(30) == 0, "exit status 0")


SHUTDOWN_ORDER = [
    "Application quit requested, preventing close and starting cleanup...",
    "Starting cleanup with 15-second timeout...",
    "Stopping zombie monitor...",
    "Zombie monitor stopped",
    "Closing all active browser sessions",
    "Disconnecting control channel",
    "Cleanup completed successfully",
    "✓ Cleanup finished within timeout, closing window",
    "═" * 63,
    "Application shutdown initiated",
    "Timestamp: ",
    "═" * 63,
    "Window destroyed successfully, app will terminate",
]


def case_close(a, request_close=None):
    a.start()
    a.result()
    t0 = time.time()
    (request_close or a.close_window)()
    check(a.wait_exit(30) == 0, "exit status 0")
    check(time.time() - t0 < 15, "shutdown well within its limit")
    msgs = [l.split("] ", 1)[1] if "] " in l else l for l in a.lines()]
    start = max(i for i, m in enumerate(msgs) if m.startswith(SHUTDOWN_ORDER[0]))
    tail = msgs[start:]
    pos = 0
    for want in SHUTDOWN_ORDER:
        while pos < len(tail) and not tail[pos].startswith(want):
            pos += 1
        check(pos < len(tail), "shutdown line %r in order" % want, tail)
        pos += 1


def case_signal(a):
    # SIGTERM (a logout, `kill`) is a close request: the same shutdown, exit status 0.
    case_close(a, lambda: a.proc.send_signal(signal.SIGTERM))
    msgs = a.lines()
    check(any('Received SIGTERM: closing window "main"' in l for l in msgs), "signal logged", msgs[-20:])


def main():
    case, agent, xclose = sys.argv[1], sys.argv[2], sys.argv[3]
    a = Agent(agent, xclose)
    try:
        {"bridge": case_bridge, "second_launch": case_second_launch, "close": case_close,
         "first_launch": case_first_launch, "signal": case_signal}[case](a)
    except AssertionError as e:
        a.dump()
        print("FAIL:", e)
        return 1
    finally:
        a.stop()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
