"""Helpers for the browser install and profile tests: the test host driven over its JSON
lines, a throw-away certificate authority, and a local HTTPS server with scripted
answers. Everything stays on loopback; every process started here is ended by pid."""

import atexit
import json
import os
import queue
import shutil
import ssl
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

IDENTIFIER = "ai.korvane.desktop"


class Host:
    """One korvane-test-host process with its own data directory."""

    def __init__(self, binary, xdg_data_home, env=None):
        full_env = dict(os.environ)
        full_env["XDG_DATA_HOME"] = xdg_data_home
        # A runtime directory of its own: no single-instance hand-over between hosts.
        full_env["XDG_RUNTIME_DIR"] = tempdir()
        full_env.pop("CHROME_BUILD_ID", None)
        full_env.pop("CHROME_DOWNLOAD_BASE_URL", None)
        full_env.update(env or {})
        self.data_dir = os.path.join(xdg_data_home, IDENTIFIER)
        self.proc = subprocess.Popen(
            [binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=full_env, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.events = []
        self.stderr = []
        self._next_id = 1
        threading.Thread(target=self._pump, daemon=True).start()
        threading.Thread(target=self._pump_err, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def _pump_err(self):
        try:
            for line in self.proc.stderr:
                self.stderr.append(line)
        except ValueError:  # the stream was closed by stop()
            pass

    def call(self, cmd, args=None, timeout=60):
        """Sends one command; returns ("ok", value) or ("err", text). Events seen on the
        way are kept in self.events with the time they arrived."""
        call_id = self._next_id
        self._next_id += 1
        self.proc.stdin.write(json.dumps({"id": call_id, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no reply to {cmd} within {timeout}s; log:\n{''.join(self.stderr)}")
            line = self.lines.get(timeout=left)
            if line is None:
                raise AssertionError(f"test host ended during {cmd}; log:\n{''.join(self.stderr)}")
            msg = json.loads(line)
            if "event" in msg:
                self.events.append((time.monotonic(), msg["event"], msg["payload"], line))
                continue
            if msg.get("id") == call_id:
                return ("ok", msg["ok"]) if "ok" in msg else ("err", msg["err"])

    def ok(self, cmd, args=None, timeout=60):
        kind, value = self.call(cmd, args, timeout)
        if kind != "ok":
            raise AssertionError(f"{cmd} failed: {value}")
        return value

    def err(self, cmd, args=None, timeout=60):
        kind, value = self.call(cmd, args, timeout)
        if kind != "err":
            raise AssertionError(f"{cmd} unexpectedly answered {value!r}")
        return value

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass

    def log_text(self, expect=None, timeout=10):
        """The agent's log so far. With `expect`, waits (up to `timeout` seconds) until that
        text is in it: log lines come on stderr, apart from and after the reply."""
        deadline = time.monotonic() + timeout
        while expect is not None and expect not in "".join(self.stderr) and time.monotonic() < deadline:
            time.sleep(0.02)
        return "".join(self.stderr)


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


class Authority:
    """A throw-away CA made with the openssl command, and server certificates it signs."""

    def __init__(self, directory):
        self.dir = directory
        self.ca_key = os.path.join(directory, "ca.key")
        self.ca_cert = os.path.join(directory, "ca.pem")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=Korvane Test CA", "-keyout", self.ca_key, "-out", self.ca_cert,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"])

    def server_cert(self, name, san):
        key = os.path.join(self.dir, f"{name}.key")
        csr = os.path.join(self.dir, f"{name}.csr")
        cert = os.path.join(self.dir, f"{name}.pem")
        ext = os.path.join(self.dir, f"{name}.ext")
        with open(ext, "w") as f:
            f.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}",
             "-keyout", key, "-out", csr])
        run(["openssl", "x509", "-req", "-in", csr, "-CA", self.ca_cert, "-CAkey", self.ca_key,
             "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", cert])
        return cert, key


class Server:
    """HTTPS on 127.0.0.1. `routes` maps a build id (the path component after
    /chrome-for-testing-public/) to a function(handler) that writes the answer."""

    def __init__(self, cert, key, routes):
        self.routes = routes
        self.requests = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.requests.append(self.path)
                parts = self.path.split("/")
                build = parts[2] if len(parts) > 2 else ""
                route = outer.routes.get(build)
                if route is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                route(self)

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base_url(self):
        return f"https://127.0.0.1:{self.port}"

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def serve_bytes(data, with_length=True, pieces=1, delay=0.0, cut_at=None):
    """A route answering 200 with `data`, in `pieces` writes `delay` seconds apart;
    without a length the connection's end ends the body. `cut_at` closes early."""

    def route(h):
        h.send_response(200)
        h.send_header("Content-Type", "application/zip")
        if with_length:
            h.send_header("Content-Length", str(len(data)))
        else:
            h.send_header("Connection", "close")
            h.close_connection = True
        h.end_headers()
        body = data if cut_at is None else data[:cut_at]
        step = max(1, -(-len(body) // pieces))
        for i in range(0, len(body), step):
            h.wfile.write(body[i:i + step])
            h.wfile.flush()
            if delay:
                time.sleep(delay)
        if cut_at is not None or not with_length:
            h.close_connection = True
            try:
                h.connection.unwrap() if cut_at is None else None
            except (ssl.SSLError, OSError):
                pass

    return route


_made = []


def tempdir():
    d = tempfile.mkdtemp(prefix="korvane-dl-test-")
    _made.append(d)
    return d


@atexit.register
def _remove_tempdirs():
    for d in _made:
        shutil.rmtree(d, ignore_errors=True)
