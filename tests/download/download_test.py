"""download_chrome_runtime and the install checks through the test host, against a local
HTTPS server trusted through a throw-away CA (SSL_CERT_FILE)."""

import io
import json
import os
import re
import shutil
import stat
import sys
import unittest
import zipfile

import support

HOST_BINARY = os.environ.get("KORVANE_TEST_HOST", "")
PLATFORM = "linux64"
EXE_IN_ARCHIVE = "chrome-linux64/chrome"

RFC3339_UTC = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00$")


def entry(name, mode, compress=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, date_time=(2025, 1, 1, 0, 0, 0))
    info.create_system = 3
    info.external_attr = mode << 16
    info.compress_type = compress
    return info


def chrome_archive(extra=()):
    """A small stand-in for the Chrome for Testing archive: the executable (755), a
    library read with another compression method, a directory, and an incompressible
    blob large enough for many chunks."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr(entry("chrome-linux64/", 0o040755), b"")
        z.writestr(entry(EXE_IN_ARCHIVE, 0o100755), b"#!/bin/sh\necho chrome\n")
        z.writestr(entry("chrome-linux64/libbz.so", 0o100644, zipfile.ZIP_BZIP2), b"bzip2 data " * 2000)
        z.writestr(entry("chrome-linux64/locales/en-US.pak", 0o100644, zipfile.ZIP_LZMA), b"lzma data " * 2000)
        z.writestr(entry("chrome-linux64/blob.bin", 0o100644, zipfile.ZIP_STORED), os.urandom(3 * 1024 * 1024))
        for info, data in extra:
            z.writestr(info, data)
    return buf.getvalue()


class DownloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = support.tempdir()
        ca = support.Authority(cls.work)
        cert, key = ca.server_cert("loopback", "IP:127.0.0.1,DNS:localhost")
        wrong_cert, wrong_key = ca.server_cert("wrong", "DNS:wrong.example")
        cls.ca_file = ca.ca_cert
        cls.archive = chrome_archive()
        cls.abs_target = os.path.join(cls.work, "abs-escape")
        evil = chrome_archive(extra=[
            (entry("../evil", 0o100644), b"outside"),
            (entry("chrome-linux64/../../evil2", 0o100644), b"outside"),
            (entry(cls.abs_target, 0o100644), b"absolute"),
            (entry("chrome-linux64/sub/../inside", 0o100644), b"inside"),
            (entry("chrome-linux64/suid", 0o104755), b"setuid"),
            (entry("chrome-linux64/nulXevil", 0o100644), b"nul"),
        ]).replace(b"nulXevil", b"nul\0evil")
        big = chrome_archive()
        routes = {
            "with-length": support.serve_bytes(cls.archive, with_length=True, pieces=8),
            "no-length": support.serve_bytes(cls.archive, with_length=False, pieces=8),
            "slow": support.serve_bytes(big, with_length=True, pieces=16, delay=0.12),
            "truncated": support.serve_bytes(cls.archive, with_length=True, pieces=4, cut_at=len(cls.archive) // 2),
            "evil": support.serve_bytes(evil, with_length=True),
            "no-executable": support.serve_bytes(zip_without_executable(), with_length=True),
            "not-a-zip": support.serve_bytes(b"this is not a zip archive" * 100, with_length=True),
        }
        cls.server = support.Server(cert, key, routes)
        cls.wrong_server = support.Server(wrong_cert, wrong_key, routes)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.wrong_server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def host(self, build_id, base=None, data_home=None):
        env = {"SSL_CERT_FILE": self.ca_file, "CHROME_BUILD_ID": build_id,
               "CHROME_DOWNLOAD_BASE_URL": base or self.server.base_url}
        h = support.Host(HOST_BINARY, data_home or support.tempdir(), env)
        self.addCleanup(h.close)
        return h

    def progress_events(self, h):
        return [(t, p, line) for (t, name, p, line) in h.events if name == "chrome-download-progress"]

    def assert_installed(self, h, build_id):
        install = os.path.join(h.data_dir, "chrome-binaries")
        exe = os.path.join(install, EXE_IN_ARCHIVE)
        self.assertEqual(stat.S_IMODE(os.stat(exe).st_mode), 0o755)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(install, "chrome-linux64/libbz.so")).st_mode), 0o644)
        with open(os.path.join(install, "chrome-linux64/locales/en-US.pak"), "rb") as f:
            self.assertEqual(f.read(), b"lzma data " * 2000)
        self.assertFalse(os.path.exists(os.path.join(install, "chrome-temp.zip")))
        with open(os.path.join(install, "chrome-info.json"), "rb") as f:
            raw = f.read().decode("utf-8")
        meta = json.loads(raw)
        self.assertEqual(list(meta.keys()), ["buildId", "downloadedAt", "executablePath", "platform"])
        self.assertRegex(meta["downloadedAt"], RFC3339_UTC)
        expected = ('{"buildId":%s,"downloadedAt":%s,"executablePath":%s,"platform":"linux64"}'
                    % (json.dumps(build_id), json.dumps(meta["downloadedAt"]), json.dumps(exe)))
        self.assertEqual(raw, expected)
        with open(os.path.join(h.data_dir, "store.json")) as f:
            self.assertIs(json.load(f)["chrome_ever_installed"], True)
        self.assertIs(h.ok("check_chrome_installed"), True)
        self.assertIs(h.ok("get_chrome_ever_installed"), True)

    def test_download_with_length_installs_and_reports(self):
        h = self.host("with-length")
        self.assertIs(h.ok("check_chrome_installed"), False)
        self.assertIs(h.ok("get_chrome_ever_installed"), False)
        result = h.ok("download_chrome_runtime")
        install = os.path.join(h.data_dir, "chrome-binaries")
        self.assertEqual(result, f"Chrome with-length downloaded successfully to {install}")
        self.assertEqual(self.server.requests[-1], "/chrome-for-testing-public/with-length/linux64/chrome-linux64.zip")
        events = self.progress_events(h)
        self.assertGreaterEqual(len(events), 1)
        last = events[-1][1]
        self.assertEqual(last["percentage"], 100.0)
        self.assertEqual(last["downloadedBytes"], len(self.archive))
        self.assertEqual(last["totalBytes"], len(self.archive))
        self.assertEqual(last["etaSeconds"], 0)
        self.assertGreater(last["speedMbps"], 0)
        # Keys in declaration order, as written on the wire.
        self.assertRegex(events[-1][2], r'"payload":\{"percentage":[^,]+,"downloadedBytes":\d+,"totalBytes":\d+,'
                                        r'"speedMbps":[^,]+,"etaSeconds":\d+\}')
        names = [name for (_, name, _, _) in h.events]
        self.assertEqual(names[-1], "chrome-download-complete")
        self.assertIsNone(h.events[-1][2])
        self.assertIn("Download size: %d bytes" % len(self.archive), h.log_text("Download size: %d bytes" % len(self.archive)))
        self.assert_installed(h, "with-length")

    def test_download_without_length_reports_zero_total(self):
        h = self.host("no-length")
        h.ok("download_chrome_runtime")
        for _, p, _ in self.progress_events(h):
            self.assertEqual((p["totalBytes"], p["percentage"], p["etaSeconds"]), (0, 0.0, 0))
        self.assertIn("Download size: 0 bytes", h.log_text("Download size: 0 bytes"))
        self.assert_installed(h, "no-length")

    def test_slow_download_emits_events_at_least_500ms_apart_and_one_at_the_end(self):
        h = self.host("slow")
        h.ok("download_chrome_runtime", timeout=120)
        events = self.progress_events(h)
        self.assertGreaterEqual(len(events), 3, "a body of about 2 s gives events from the 500 ms rule")
        payloads = [p for _, p, _ in events]
        self.assertEqual(payloads[-1]["percentage"], 100.0)
        # Every event but the last (which completes the length) comes 500 ms or more
        # after the one before; the host stamps nothing, so compare byte counts and the
        # speed figure instead of arrival times: they grow strictly.
        counts = [p["downloadedBytes"] for p in payloads]
        self.assertEqual(counts, sorted(set(counts)))
        for p in payloads[:-1]:
            self.assertLess(p["percentage"], 100.0)
            self.assertGreater(p["etaSeconds"] + p["speedMbps"], 0)
        times = [t for t, _, _ in events]
        for a, b in zip(times[:-2], times[1:-1]):
            self.assertGreaterEqual(b - a, 0.45)
        self.assert_installed(h, "slow")

    def test_not_found_gives_status_text_and_creates_no_archive(self):
        h = self.host("142.0.7444.59")
        text = h.err("download_chrome_runtime")
        self.assertEqual(text, "Download failed with status: 404 Not Found. "
                               "Please check if Chrome 142.0.7444.59 is available for linux64")
        self.assertFalse(os.path.exists(os.path.join(h.data_dir, "chrome-binaries", "chrome-temp.zip")))
        self.assertFalse([e for e in h.events if e[1] == "chrome-download-complete"])
        self.assertIs(h.ok("get_chrome_ever_installed"), False)

    def test_unsafe_entries_write_nothing_outside_and_no_setuid(self):
        data_home = support.tempdir()
        h = self.host("evil", data_home=data_home)
        h.ok("download_chrome_runtime")
        install = os.path.join(h.data_dir, "chrome-binaries")
        self.assertFalse(os.path.exists(self.abs_target))
        for root, _, files in os.walk(data_home):
            if "evil" in files or "evil2" in files:
                self.fail(f"entry escaped into {root}")
        self.assertFalse(os.path.exists(os.path.join(data_home, "evil")))
        self.assertTrue(os.path.exists(os.path.join(install, "chrome-linux64", "inside")))
        suid = os.stat(os.path.join(install, "chrome-linux64", "suid")).st_mode
        self.assertEqual(stat.S_IMODE(suid), 0o755)
        self.assertEqual(suid & (stat.S_ISUID | stat.S_ISGID), 0)
        self.assertFalse(os.path.exists(os.path.join(install, "chrome-linux64", "nul")))
        self.assertIn("Skipping archive entry with an unsafe name", h.log_text("Skipping archive entry with an unsafe name"))

    def test_failed_downloads_leave_the_working_installation_working(self):
        data_home = support.tempdir()
        good = self.host("with-length", data_home=data_home)
        good.ok("download_chrome_runtime")
        good.close()
        install = os.path.join(data_home, support.IDENTIFIER, "chrome-binaries")
        with open(os.path.join(install, "chrome-info.json")) as f:
            before = f.read()
        cases = [
            ("truncated", r"^Failed to read chunk: connection closed before the body was complete \(\d+ of \d+ bytes\)$"),
            ("not-a-zip", r"^Failed to read ZIP archive: "),
            ("no-executable", "^Chrome executable not found at expected location: "
                              + re.escape(os.path.join(install, EXE_IN_ARCHIVE)) + "$"),
        ]
        for build, pattern in cases:
            with self.subTest(build=build):
                h = self.host(build, data_home=data_home)
                self.assertRegex(h.err("download_chrome_runtime"), pattern)
                self.assertIs(h.ok("check_chrome_installed"), True)
                self.assertTrue(os.access(os.path.join(install, EXE_IN_ARCHIVE), os.X_OK))
                with open(os.path.join(install, "chrome-info.json")) as f:
                    self.assertEqual(f.read(), before)
                self.assertFalse([n for n in os.listdir(install) if n.startswith(".chrome-")])
                h.close()

    def test_tls_peer_is_verified(self):
        # Host name not in the certificate.
        h = self.host("with-length", base=self.wrong_server.base_url)
        text = h.err("download_chrome_runtime")
        self.assertTrue(text.startswith("Failed to initiate download: error sending request for url (https://127.0.0.1:"),
                        text)
        self.assertIn("certificate verify failed", text)
        # A CA that the trust store does not hold.
        env_host = support.Host(HOST_BINARY, support.tempdir(), {
            "SSL_CERT_FILE": os.path.join(self.work, "wrong.pem"), "CHROME_BUILD_ID": "with-length",
            "CHROME_DOWNLOAD_BASE_URL": self.server.base_url})
        self.addCleanup(env_host.close)
        self.assertIn("certificate verify failed", env_host.err("download_chrome_runtime"))

    def test_disk_full_while_writing_the_archive(self):
        h = self.host("with-length")
        install = os.path.join(h.data_dir, "chrome-binaries")
        os.makedirs(install)
        os.symlink("/dev/full", os.path.join(install, "chrome-temp.zip"))
        self.assertEqual(h.err("download_chrome_runtime"),
                         "Failed to write chunk: No space left on device (os error 28)")

    def test_store_and_check_commands(self):
        h = self.host("unused")
        self.assertIsNone(h.ok("mark_chrome_installed"))
        self.assertIs(h.ok("get_chrome_ever_installed"), True)
        with open(os.path.join(h.data_dir, "store.json")) as f:
            self.assertIs(json.load(f)["chrome_ever_installed"], True)
        # A metadata file with reordered and extra keys and an executable: accepted; a
        # number in place of the build id: refused with a warning.
        install = os.path.join(h.data_dir, "chrome-binaries")
        os.makedirs(install)
        exe = os.path.join(install, "chrome")
        with open(exe, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(exe, 0o610)
        meta = os.path.join(install, "chrome-info.json")
        with open(meta, "w") as f:
            f.write(' {"extra":1,"platform":"linux64","executablePath":%s,"downloadedAt":"x","buildId":"1"} \n'
                    % json.dumps(exe))
        self.assertIs(h.ok("check_chrome_installed"), True)
        os.chmod(exe, 0o644)
        self.assertIs(h.ok("check_chrome_installed"), False)
        self.assertIn("Chrome is not executable: " + exe, h.log_text("Chrome is not executable: " + exe))
        with open(meta, "w") as f:
            f.write('{"platform":"linux64","executablePath":%s,"downloadedAt":"x","buildId":1}' % json.dumps(exe))
        self.assertIs(h.ok("check_chrome_installed"), False)
        self.assertIn("Failed to parse metadata at " + meta + ": invalid type: integer `1`", h.log_text("Failed to parse metadata at " + meta + ": invalid type: integer `1`"))


def zip_without_executable():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr(entry("chrome-linux64/not-chrome", 0o100755), b"x")
    return buf.getvalue()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1].startswith("--host="):
        HOST_BINARY = sys.argv.pop(1).split("=", 1)[1]
    unittest.main()
