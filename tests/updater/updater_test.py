"""The updater end to end: a stand-in for the agent (the updater and process plug-ins on
the headless application) against a loopback HTTPS release server trusted through a
throw-away CA. Release keys are made here with the openssl command and signatures
written in minisign's format by this file, independently of the agent's reader."""

import base64
import hashlib
import json
import os
import platform
import shutil
import signal
import socket
import stat
import subprocess
import sys
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "download"))
import support  # noqa: E402

STAND_IN = os.environ.get("KORVANE_UPDATER_STAND_IN", "")
PLATFORM = f"linux-{platform.machine()}"
RUNNING = "1.4.2"


class Key:
    """An Ed25519 key pair and minisign's key ID for it."""

    def __init__(self, directory, name):
        self.pem = os.path.join(directory, f"{name}.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", self.pem], check=True)
        der = subprocess.run(["openssl", "pkey", "-in", self.pem, "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout
        self.public = der[-32:]
        self.key_id = os.urandom(8)
        self.dir = directory

    def sign(self, message):
        path = os.path.join(self.dir, "message.bin")
        with open(path, "wb") as f:
            f.write(message)
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", self.pem, "-in", path],
                              check=True, capture_output=True).stdout

    def public_key_config(self):
        """The configuration's form: the public-key file as base64 text."""
        shown = self.key_id[::-1].hex().upper()
        text = (f"untrusted comment: minisign public key: {shown}\n"
                f"{base64.b64encode(b'Ed' + self.key_id + self.public).decode()}\n")
        return base64.b64encode(text.encode()).decode()


def signature_file(key, data, prehashed=True, comment="timestamp:1700000000\tfile:agent", key_id=None):
    """A minisign signature file for `data`, as base64 text (the manifest's form)."""
    signed = hashlib.blake2b(data, digest_size=64).digest() if prehashed else data
    sig = key.sign(signed)
    line = base64.b64encode((b"ED" if prehashed else b"Ed") + (key_id or key.key_id) + sig).decode()
    global_sig = base64.b64encode(key.sign(sig + comment.encode())).decode()
    text = f"untrusted comment: signature from the release key\n{line}\ntrusted comment: {comment}\n{global_sig}\n"
    return base64.b64encode(text.encode()).decode()


def new_build(size=700_000):
    """The new release: a script that records how it was started, padded so that the
    download takes several progress steps."""
    return (b"#!/bin/sh\nprintf '%s\\n' restarted \"$@\" > \"$KORVANE_TEST_MARKER\"\nexit 0\n"
            + b"#" * size + b"\n")


def manifest(version, url, signature=None, platforms=None):
    entry = {"url": url}
    if signature is not None:
        entry["signature"] = signature
    return json.dumps({"version": version, "notes": "Faster uploads.\nFixes.", "pub_date": "2026-12-01T09:00:00Z",
                       "platforms": platforms if platforms is not None else {PLATFORM: entry}}).encode()


def serve(body, status=200):
    def route(h):
        h.send_response(status)
        h.send_header("Content-Length", str(len(body)))
        h.end_headers()
        h.wfile.write(body)
    return route


def redirect(location):
    def route(h):
        h.send_response(302)
        h.send_header("Location", location)
        h.send_header("Content-Length", "0")
        h.end_headers()
    return route


class PlainServer:
    """Plain http on 127.0.0.1, answering every GET with `body` and keeping the paths."""

    def __init__(self, body):
        self.requests = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.base_url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def finished_pid():
    """The pid of a process that has ended."""
    proc = subprocess.Popen(["true"])
    proc.wait()
    return proc.pid


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class UpdaterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = support.tempdir()
        ca = support.Authority(cls.work)
        cls.ca_file = ca.ca_cert
        cert, key = ca.server_cert("releases", "IP:127.0.0.1,DNS:localhost")
        cls.key = Key(cls.work, "release")
        cls.other_key = Key(cls.work, "other")
        cls.build = new_build()
        cls.cases = {}  # case name -> {"manifest": route, "file": route}
        cls.server = support.Server(cert, key, {})
        # Routes: /updater/<case>/<platform>.json and /files/<case>/agent.
        cls.server.routes = _CaseRoutes(cls.cases)
        with open(STAND_IN, "rb") as f:
            cls.stand_in_bytes = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def file_url(self, case):
        return f"{self.server.base_url}/files/{case}/agent"

    def add_case(self, case, manifest_route, file_route=None):
        self.cases[case] = {"manifest": manifest_route, "file": file_route or serve(self.build)}

    def install_stand_in(self):
        """The stand-in in a fresh directory: (home, install directory, program)."""
        home = support.tempdir()
        install = os.path.join(home, "opt")
        os.mkdir(install)
        program = os.path.join(install, "agent")
        shutil.copyfile(STAND_IN, program)
        os.chmod(program, 0o755)
        return home, install, program

    def stand_in_command(self, case, home, program, endpoint=None, extra=()):
        endpoint = endpoint or f"{self.server.base_url}/updater/{case}/{{{{target}}}}-{{{{arch}}}}.json"
        env = dict(os.environ, SSL_CERT_FILE=self.ca_file, XDG_DATA_HOME=os.path.join(home, "data"),
                   KORVANE_TEST_MARKER=os.path.join(home, "marker"))
        return [program, RUNNING, endpoint, self.key.public_key_config(), "--from-test", case, *extra], env

    def run_stand_in(self, case, endpoint=None, extra=(), prepare=None):
        """Installs the stand-in in a fresh directory and runs it once. Returns the exit
        status, the JSON lines it printed, the install directory and stderr. `prepare` is
        given the install directory before the run."""
        home, install, program = self.install_stand_in()
        if prepare:
            prepare(install)
        cmd, env = self.stand_in_command(case, home, program, endpoint, extra)
        proc = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=120)
        lines = [json.loads(line) for line in proc.stdout.splitlines() if line.strip()]
        return proc.returncode, lines, install, proc.stderr, env["KORVANE_TEST_MARKER"]

    def replies(self, lines):
        return {line["cmd"]: line for line in lines if "cmd" in line}

    def assert_untouched(self, install):
        self.assertEqual(os.listdir(install), ["agent"], "a refused update leaves no file behind")
        with open(os.path.join(install, "agent"), "rb") as f:
            self.assertTrue(f.read() == self.stand_in_bytes, "the installed program changed")

    def test_signed_newer_release_installs_and_the_agent_restarts_into_it(self):
        for prehashed in (True, False):
            with self.subTest(prehashed=prehashed):
                case = f"good-{prehashed}"
                sig = signature_file(self.key, self.build, prehashed=prehashed)
                self.add_case(case, serve(manifest("1.5.0", self.file_url(case), sig)))
                code, lines, install, err, marker = self.run_stand_in(case)
                self.assertEqual(code, 0, f"{lines}\n{err}")
                check = self.replies(lines)["plugin:updater|check"]
                self.assertEqual(check["ok"], {"version": "1.5.0", "currentVersion": RUNNING,
                                               "date": "2026-12-01T09:00:00Z", "body": "Faster uploads.\nFixes."})
                events = [line["payload"] for line in lines if line.get("event") == "updater:progress"]
                self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": len(self.build)}})
                self.assertEqual(events[-1], {"event": "Finished"})
                chunks = [e["data"]["chunkLength"] for e in events[1:-1]]
                self.assertTrue(all(e["event"] == "Progress" for e in events[1:-1]))
                self.assertGreater(len(chunks), 1)
                self.assertEqual(sum(chunks), len(self.build))
                self.assertEqual(self.replies(lines)["plugin:updater|download_and_install"], {
                    "cmd": "plugin:updater|download_and_install", "ok": None})
                # Replaced in place, executable like the old one, nothing left beside it.
                self.assertEqual(os.listdir(install), ["agent"])
                program = os.path.join(install, "agent")
                with open(program, "rb") as f:
                    self.assertTrue(f.read() == self.build)
                self.assertEqual(stat.S_IMODE(os.stat(program).st_mode), 0o755)
                # The restart ran the new file with the same arguments.
                for _ in range(100):
                    if os.path.exists(marker) and os.path.getsize(marker) > 0:
                        break
                    subprocess.run(["sleep", "0.05"])
                with open(marker) as f:
                    self.assertEqual(f.read().split("\n")[:6],
                                     ["restarted", RUNNING, f"{self.server.base_url}/updater/{case}/{{{{target}}}}-{{{{arch}}}}.json",
                                      self.key.public_key_config(), "--from-test", case])
        self.assertIn(f"/updater/good-True/{PLATFORM}.json", self.server.requests)

    def test_every_refusal_leaves_the_installed_program_byte_identical(self):
        build = self.build
        good = signature_file(self.key, build)
        tampered = build[:1000] + b"X" + build[1001:]
        sig_text = base64.b64decode(good).decode().split("\n")
        forged_comment = base64.b64encode("\n".join(
            sig_text[:2] + ["trusted comment: timestamp:1\tfile:other"] + sig_text[3:]).encode()).decode()
        cases = [
            # (name, manifest route, file route, failing command, text of the error)
            ("no-signature", lambda c: serve(manifest("1.5.0", self.file_url(c))), None,
             "download_and_install", "Update refused: the release 1.5.0 carries no signature"),
            ("malformed-signature", lambda c: serve(manifest("1.5.0", self.file_url(c), "bm90IGEgc2lnbmF0dXJl")), None,
             "download_and_install", "Update refused: the release's signature is malformed"),
            ("other-key", lambda c: serve(manifest("1.5.0", self.file_url(c), signature_file(self.other_key, build))),
             None, "download_and_install", "Update refused: the release is signed with key"),
            ("wrong-key-same-id", lambda c: serve(manifest("1.5.0", self.file_url(c), signature_file(
                self.other_key, build, key_id=self.key.key_id))), None,
             "download_and_install", "the signature does not match the file's contents"),
            ("tampered-bytes", lambda c: serve(manifest("1.5.0", self.file_url(c), good)), serve(tampered),
             "download_and_install", "Update refused: the signature does not match the file's contents; nothing was installed"),
            ("forged-comment", lambda c: serve(manifest("1.5.0", self.file_url(c), forged_comment)), None,
             "download_and_install", "the signature of the trusted comment does not match"),
            ("other-platform", lambda c: serve(manifest("1.5.0", self.file_url(c), good, platforms={
                "darwin-aarch64": {"url": self.file_url(c), "signature": good}})), None,
             "check", f"has no build for {PLATFORM} (it offers: darwin-aarch64)"),
            ("equal-version", lambda c: serve(manifest(RUNNING, self.file_url(c), good)), None,
             "download_and_install", "No update is available to install"),
            ("older-version", lambda c: serve(manifest("1.4.1", self.file_url(c), good)), None,
             "download_and_install", "No update is available to install"),
            ("pre-release-of-running", lambda c: serve(manifest("1.4.2-rc.1", self.file_url(c), good)), None,
             "download_and_install", "No update is available to install"),
            ("not-json", lambda c: serve(b"<html>maintenance</html>"), None,
             "check", "the release manifest is not valid JSON"),
            ("bad-version", lambda c: serve(manifest("latest", self.file_url(c), good)), None,
             "check", "the release manifest's version \"latest\" is not a semantic version"),
            ("plain-http-download", lambda c: serve(manifest("1.5.0", self.file_url(c).replace("https:", "http:"), good)),
             None, "check", "does not use https"),
            ("manifest-404", lambda c: serve(b"", status=404), None, "check", "The release server answered 404"),
            ("file-404", lambda c: serve(manifest("1.5.0", self.file_url(c), good)), serve(b"gone", status=404),
             "download_and_install", "The update download failed: the server answered 404 Not Found"),
            ("truncated", lambda c: serve(manifest("1.5.0", self.file_url(c), good)),
             support.serve_bytes(build, pieces=4, cut_at=len(build) // 2),
             "download_and_install", "The update download failed"),
        ]
        for name, manifest_route, file_route, failing, text in cases:
            with self.subTest(case=name):
                self.add_case(name, manifest_route(name), file_route)
                code, lines, install, err, marker = self.run_stand_in(name)
                reply = self.replies(lines).get(f"plugin:updater|{failing}")
                self.assertIsNotNone(reply, f"{lines}\n{err}")
                self.assertIn(text, reply.get("err", ""), f"{lines}\n{err}")
                if text.startswith("No update"):
                    # Not newer: the check finds nothing, and an install is refused anyway.
                    self.assertEqual(self.replies(lines)["plugin:updater|check"].get("ok", "not null"), None)
                    self.assertEqual(code, 2)
                else:
                    self.assertEqual(code, 3)
                self.assertNotIn("plugin:process|restart", self.replies(lines))
                self.assert_untouched(install)
                self.assertFalse(os.path.exists(marker))
        # A release whose key is not ours is refused before anything is downloaded.
        self.assertNotIn("/files/other-key/agent", self.server.requests)

    def test_a_check_that_cannot_reach_the_server_is_a_network_error(self):
        endpoint = f"https://127.0.0.1:{closed_port()}/updater/{{{{target}}}}-{{{{arch}}}}.json"
        code, lines, install, err, _ = self.run_stand_in("unreachable", endpoint=endpoint)
        check = self.replies(lines)["plugin:updater|check"]
        self.assertTrue(check.get("err", "").startswith("Could not reach the release server: "), check)
        self.assertIn("Connection refused", check["err"])
        self.assertEqual(code, 3)
        self.assert_untouched(install)

    def test_a_manifest_redirected_to_plain_http_is_refused(self):
        # Whoever answers on plain http would offer a release of its choosing.
        plain = PlainServer(manifest("9.9.9", self.file_url("downgraded"), signature_file(self.key, self.build)))
        try:
            target = f"{plain.base_url}/updater/{PLATFORM}.json"
            self.add_case("to-plain-http", redirect(target))
            code, lines, install, err, _ = self.run_stand_in("to-plain-http")
            check = self.replies(lines)["plugin:updater|check"]
            self.assertEqual(check.get("err"), "Could not reach the release server: error sending request for url "
                             f"({target}): redirect from https to http refused", f"{lines}\n{err}")
            self.assertEqual(plain.requests, [])
            self.assertEqual(code, 3)
            self.assert_untouched(install)
        finally:
            plain.stop()
        # A redirect that stays on https is followed.
        self.add_case("moved", redirect(f"{self.server.base_url}/updater/no-update/{PLATFORM}.json"))
        self.add_case("no-update", serve(manifest(RUNNING, self.file_url("no-update"))))
        code, lines, install, err, _ = self.run_stand_in("moved")
        self.assertEqual(self.replies(lines)["plugin:updater|check"].get("ok", "not null"), None, f"{lines}\n{err}")
        self.assertEqual(code, 2)

    def test_downloads_stop_at_the_size_limit(self):
        good = signature_file(self.key, self.build)
        limit = 500_000
        cases = [
            ("announced-too-large", serve(self.build),
             f"The update download failed: the server announced {len(self.build)} bytes, more than the "
             f"{limit} bytes an update may have"),
            ("unannounced-too-large", support.serve_bytes(self.build, with_length=False, pieces=8),
             f"The update download failed: the release is larger than the {limit} bytes an update may have"),
        ]
        for name, file_route, text in cases:
            with self.subTest(case=name):
                self.add_case(name, serve(manifest("1.5.0", self.file_url(name), good)), file_route)
                code, lines, install, err, marker = self.run_stand_in(name, extra=[f"--max-download={limit}"])
                reply = self.replies(lines)["plugin:updater|download_and_install"]
                self.assertEqual(reply.get("err"), text, f"{lines}\n{err}")
                self.assertEqual(code, 3)
                self.assert_untouched(install)
        # Within the limit the same release installs.
        self.add_case("within-limit", serve(manifest("1.5.0", self.file_url("within-limit"), good)),
                      support.serve_bytes(self.build, with_length=False, pieces=8))
        code, lines, install, err, _ = self.run_stand_in("within-limit", extra=[f"--max-download={len(self.build)}"])
        self.assertEqual(code, 0, f"{lines}\n{err}")

    def test_no_partial_download_outlives_the_process(self):
        good = signature_file(self.key, self.build)
        # Ended by a signal in the middle of the download.
        self.add_case("interrupted", serve(manifest("1.5.0", self.file_url("interrupted"), good)),
                      support.serve_bytes(self.build, pieces=40, delay=0.1))
        home, install, program = self.install_stand_in()
        cmd, env = self.stand_in_command("interrupted", home, program)
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 30
            partial = []
            while time.monotonic() < deadline and not partial:
                partial = [n for n in os.listdir(install) if n.startswith(".agent.update-")
                           and os.path.getsize(os.path.join(install, n)) > 0]
                time.sleep(0.02)
            self.assertTrue(partial, "the download never began")
            proc.send_signal(signal.SIGTERM)
            out, err = proc.communicate(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 128 + signal.SIGTERM, err)
        self.assert_untouched(install)

        # Downloaded and never installed.
        self.add_case("not-installed", serve(manifest("1.5.0", self.file_url("not-installed"), good)))
        code, lines, install, err, _ = self.run_stand_in("not-installed", extra=["--download-only"])
        self.assertEqual(self.replies(lines)["plugin:updater|download"], {"cmd": "plugin:updater|download", "ok": None},
                         f"{lines}\n{err}")
        self.assertEqual(code, 0)
        self.assert_untouched(install)

        # Leftovers of runs that ended without their clean-up go at the next start; the
        # download of a process that still runs, other programs' files and names that no
        # download is given stay.
        dead, alive = finished_pid(), os.getpid()
        leftovers = [f".agent.update-{dead}-0", f".agent.update-{dead}-12"]
        kept = [f".agent.update-{alive}-3", ".other.update-1", ".agent.update-x",
                f".agent.update-{dead}-0.orig", f".agent.update-{dead}"]

        def prepare(directory):
            for name in leftovers + kept:
                with open(os.path.join(directory, name), "wb") as f:
                    f.write(b"partial")
        self.add_case("sweep", serve(b"", status=204))
        code, lines, install, err, _ = self.run_stand_in("sweep", prepare=prepare)
        self.assertEqual(code, 2, f"{lines}\n{err}")
        self.assertEqual(sorted(os.listdir(install)), sorted(["agent"] + kept))

    def test_no_content_means_no_update(self):
        self.add_case("no-content", serve(b"", status=204))
        code, lines, install, err, _ = self.run_stand_in("no-content")
        self.assertEqual(self.replies(lines)["plugin:updater|check"], {"cmd": "plugin:updater|check", "ok": None})
        self.assertEqual(code, 2)
        self.assert_untouched(install)


class _CaseRoutes(dict):
    """support.Server looks routes up by the second path component: here the case."""

    def __init__(self, cases):
        super().__init__()
        self.cases = cases

    def get(self, case, default=None):
        entry = self.cases.get(case)
        if entry is None:
            return default

        def route(h):
            (entry["manifest"] if h.path.startswith("/updater/") else entry["file"])(h)
        return route


if __name__ == "__main__":
    unittest.main()
