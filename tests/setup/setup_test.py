#!/usr/bin/env python3
"""The set-up scripts as a new machine meets them: the package list and the README, the
wait for another apt, the Node.js check, the build without an interface, the build steps
that a second build skips, test.sh's second runs of failed suites, and run.sh's check of
its stand-in cloud's port. Programs the scripts call are replaced by small shims on PATH
where the real ones would change the machine or take long.

  setup_test.py -v
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
INSTALL = ROOT / "scripts" / "install-deps.sh"


def installed_packages():
    text = INSTALL.read_text()
    body = re.search(r"^PACKAGES=\((.*?)^\)", text, re.S | re.M).group(1)
    return body.split()


def shim(directory, name, script):
    path = Path(directory) / name
    path.write_text("#!/bin/sh\n" + script)
    path.chmod(0o755)


class Packages(unittest.TestCase):
    def test_readme_lists_exactly_the_installed_packages(self):
        readme = (ROOT / "README.md").read_text()
        listed = re.search(r"installs these Debian 12 packages: (.*?)\. ", readme, re.S).group(1)
        names = [re.sub(r"\s*\(.*?\)", "", n).strip() for n in re.sub(r"\s+", " ", listed).split(",")]
        self.assertEqual(names, installed_packages())

    def test_every_program_the_scripts_and_tests_call_is_installed(self):
        # program: package that brings it
        programs = {
            "import": "imagemagick", "identify": "imagemagick", "convert": "imagemagick",
            "xdotool": "xdotool", "xvfb-run": "xvfb", "Xvfb": "xvfb", "curl": "curl",
            "openssl": "openssl", "zip": "zip", "unzip": "unzip", "pgrep": "procps",
            "clang++": "clang", "ccache": "ccache", "ninja": "ninja-build", "chromium": "chromium",
        }
        files = subprocess.run(["git", "ls-files", "scripts", "tests", "tools", "bench", ".ci"], cwd=ROOT,
                               capture_output=True, text=True, check=True).stdout.split()
        packages = set(installed_packages())
        for name in files:
            path = ROOT / name
            if path.suffix not in (".sh", ".cpp", ".hpp", ".py", ".js", ".txt", "") or not path.is_file():
                continue
            text = path.read_text(errors="replace")
            for program, package in programs.items():
                command = re.escape(program)
                if path.suffix in (".sh", ""):
                    pattern = r"(^|[\s;|&(`])" + command + r"(\s|$)"
                else:
                    pattern = r"[\"']" + command + r"[\"'\s]"
                if re.search(pattern, text, re.M):
                    with self.subTest(file=name, program=program):
                        self.assertIn(package, packages)


class InstallScript(unittest.TestCase):
    """install-deps.sh against shims of dpkg-query, apt-get, sudo and node."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="korvane-setup-"))
        self.bin = self.dir / "bin"
        self.bin.mkdir()
        self.log = self.dir / "apt.log"
        shim(self.bin, "sudo", 'exec "$@"\n')
        self.node("v20.19.0")
        self.missing("")
        self.apt(0, 0)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def node(self, version):
        real = shutil.which("node")
        answer = f'echo {version}; exit 0' if version else "exit 127"
        shim(self.bin, "node", f'if [ "$1" = --version ]; then {answer}; fi\nexec {real} "$@"\n')

    def missing(self, package):
        # dpkg-query: every package installed but PACKAGE.
        shim(self.bin, "dpkg-query",
             f'for a; do p=$a; done\n[ "$p" = "{package}" ] && exit 1\nprintf "install ok installed"\n')

    def apt(self, locked_runs, exit_code):
        # apt-get: refused with the lock message for its first LOCKED_RUNS runs, then exits
        # EXIT_CODE; every run's arguments go to the log.
        shim(self.bin, "apt-get", f'''echo "$*" >> {self.log}
n=$(wc -l < {self.log})
if [ "$n" -le {locked_runs} ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 999 (apt-get)" >&2
  exit 100
fi
exit {exit_code}
''')

    def run_script(self):
        env = dict(os.environ, PATH=f"{self.bin}:{os.environ['PATH']}", KORVANE_APT_LOCK_POLL="0")
        return subprocess.run(["bash", str(INSTALL)], env=env, capture_output=True, text=True, timeout=120)

    def apt_runs(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def test_nothing_missing_runs_no_apt(self):
        r = self.run_script()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.apt_runs(), [])

    def test_waits_while_another_apt_holds_the_lock(self):
        self.missing("imagemagick")
        self.apt(2, 0)
        r = self.run_script()
        self.assertEqual(r.returncode, 0, r.stderr)
        runs = self.apt_runs()
        self.assertEqual(len(runs), 4, runs)  # update refused twice, update, install
        self.assertTrue(all("-o DPkg::Lock::Timeout=" in run for run in runs), runs)
        self.assertTrue(runs[2].endswith("update"), runs)
        self.assertTrue(runs[3].endswith("install -y --no-install-recommends imagemagick"), runs)
        self.assertIn("another apt or dpkg is running; waiting", r.stderr)

    def test_other_apt_failures_stop_at_once(self):
        self.missing("curl")
        self.apt(0, 100)
        r = self.run_script()
        self.assertEqual(r.returncode, 100)
        self.assertEqual(len(self.apt_runs()), 1)

    def test_node_version_is_the_interfaces(self):
        cases = [("v18.19.0", False), ("v20.18.3", False), ("v20.19.0", True), ("v20.20.2", True),
                 ("v22.1.0", True), ("", False)]
        for version, accepted in cases:
            with self.subTest(version=version or "none"):
                self.node(version)
                r = self.run_script()
                self.assertEqual(r.returncode == 0, accepted, r.stderr)
                if not accepted:
                    self.assertIn("Node.js 20.19 or later is needed", r.stderr)
                    self.assertIn(f"found: {version or 'none'}", r.stderr)
                    self.assertIn("Debian 12's own nodejs package is version 18 and too old", r.stderr)
                    self.assertEqual(self.apt_runs(), [])


class InterfaceRequired(unittest.TestCase):
    def gen(self, dist):
        out = Path(dist).parent / "assets_data.cpp"
        r = subprocess.run([sys.executable, str(ROOT / "app-config" / "gen_context.py"), "assets", "--dist", str(dist),
                            "--out", str(out)],
                           capture_output=True, text=True, timeout=120)
        return r, out

    def test_the_build_stops_without_a_built_interface(self):
        with tempfile.TemporaryDirectory() as tmp:
            for dist in (Path(tmp) / "missing", Path(tmp) / "empty"):
                with self.subTest(dist=dist.name):
                    if dist.name == "empty":
                        dist.mkdir()
                        (dist / "app.js").write_text("1")
                    r, out = self.gen(dist)
                    self.assertNotEqual(r.returncode, 0)
                    self.assertIn("has no index.html: the interface was not built", r.stderr)
                    self.assertFalse(out.exists())

    def test_a_built_interface_is_embedded(self):
        with tempfile.TemporaryDirectory() as tmp:
            dist = Path(tmp) / "dist"
            dist.mkdir()
            (dist / "index.html").write_text("<!doctype html><title>x</title>")
            r, out = self.gen(dist)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn('"/index.html"', out.read_text())


class ImagePolicy(unittest.TestCase):
    """The policy's img-src as configured, and with the demo build's stand-in origin."""

    RELEASE = "img-src 'self' data: https://*.supabase.co https: blob:;"

    def gen(self, *extra):
        with tempfile.TemporaryDirectory() as tmp:
            out = Path(tmp) / "context_data.cpp"
            conf = ROOT / "app-config"
            r = subprocess.run([sys.executable, str(conf / "gen_context.py"), "config", "--config",
                                str(conf / "korvane.conf.json"), "--capabilities", str(conf / "capabilities"),
                                "--manifests", str(conf / "permissions" / "manifests.json"), *extra, "--out", str(out)],
                               capture_output=True, text=True, timeout=120)
            text = out.read_text() if out.exists() else ""
        policy = re.search(r"kCsp\[\] =\s*(.*?);\n", text, re.S)
        policy = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', policy.group(1))) if policy else ""
        return r, policy, text

    def test_img_src_is_the_configured_one_unless_the_demo_adds_its_origin(self):
        cases = [
            ([], self.RELEASE),
            (["--img-src", "http://localhost:8000"], self.RELEASE[:-1] + " http://localhost:8000;"),
            (["--img-src", "http://localhost:3000", "--img-src", "http://localhost:3000"],
             self.RELEASE[:-1] + " http://localhost:3000;"),
        ]
        for extra, img_src in cases:
            with self.subTest(extra=extra):
                r, policy, _ = self.gen(*extra)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(img_src, policy)
                # The rest of the policy stays as it is.
                self.assertEqual(policy.replace(img_src, ""), self.gen()[1].replace(self.RELEASE, ""))

    def test_only_an_origin_is_added(self):
        for bad in ["'unsafe-inline'", "*", "http://localhost:8000; script-src *", "http://localhost:8000/path",
                    "javascript:"]:
            with self.subTest(source=bad):
                r, policy, _ = self.gen("--img-src", bad)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("is not an origin", r.stderr)
                self.assertEqual(policy, "")


class TestScriptReruns(unittest.TestCase):
    """test.sh's CTest batches on a stand-in CTest folder (KORVANE_TEST_CTEST_ONLY: no set-up,
    build or other suites): a failed suite runs once more, itself and in its own batch; one
    that fails twice fails the command and is named as failed, one that passes the second
    time is named as such, and one that the second run does not find fails the command."""

    # name: "passes", "fails" (every run), "flaky" (fails its first run only) or "vanishes"
    # (fails its first run and leaves the folder's list of tests, as a suite does whose
    # tests a rebuild lists anew while the tests run), in the folder's order: the heavy
    # suites first, so that a light suite's number within its batch is another suite's in
    # the full list.
    SUITES = {
        "browser.launch": "passes",
        "browser.fails": "fails",
        "window.flaky": "flaky",
        "window.vanishes": "vanishes",
        "control.passes": "passes",
        "unit.passes": "passes",
        "unit.fails": "fails",
        "unit_fails": "passes",  # what "unit.fails" would match as a pattern
        "unit.c++": "fails",  # pattern characters in a name
        "unit.flaky": "flaky",
        "unit.vanishes": "vanishes",
    }
    CASES = [
        ("every suite passes", ["browser.launch", "control.passes", "unit.passes"]),
        ("a light suite fails twice", ["browser.launch", "control.passes", "unit.passes", "unit.fails", "unit_fails"]),
        ("a light suite fails once", ["browser.launch", "control.passes", "unit.passes", "unit.flaky"]),
        ("a heavy suite fails twice", ["browser.launch", "browser.fails", "unit.passes"]),
        ("a heavy suite fails once", ["browser.launch", "window.flaky", "unit.passes"]),
        # Its second run finds no test at all.
        ("a failed suite is gone for its second run", ["browser.launch", "unit.passes", "unit.vanishes"]),
        # Its second run runs the other one, which passes.
        ("one of two failed suites is gone for its second run", ["window.flaky", "window.vanishes", "unit.passes"]),
        ("all at once", list(SUITES)),
    ]
    SKIPPED = ["set-up (scripts/install-deps.sh)", "build (scripts/build.sh)",
               "the interface's unit tests (npm test)", "the interface's end-to-end tests (npm run e2e)",
               "the stand-in cloud's tests (node --test tests/fake-cloud/test/)", "fuzzing (scripts/run-fuzz.sh)"]

    @staticmethod
    def listed(out, header):
        lines = out.splitlines()
        if header not in lines:
            return []
        names = []
        for line in lines[lines.index(header) + 1:]:
            if not line.startswith("  "):
                break
            names.append(line.strip())
        return sorted(names)

    def run_case(self, tmp, suites):
        tmp = Path(tmp)
        (tmp / "src").mkdir()
        (tmp / "state").mkdir()
        suite = tmp / "suite.sh"
        suite.write_text('echo "$1" >> "$3/runs.log"\n'
                         'case $2 in\n'
                         '  passes) exit 0 ;;\n'
                         '  fails) exit 1 ;;\n'
                         '  flaky) [ -e "$3/state/$1" ] && exit 0; : > "$3/state/$1"; exit 1 ;;\n'
                         '  vanishes) : > "$3/state/gone-$1"; exit 1 ;;\n'
                         'esac\n')
        add = lambda n: f'add_test("{n}" sh "{suite}" "{n}" {self.SUITES[n]} "{tmp}")\n'
        # The suites that vanish are listed as gtest_discover_tests lists a test binary's
        # tests: in a file that CTest reads each time it starts.
        listed = "".join(f'if(NOT EXISTS "{tmp}/state/gone-{n}")\n  {add(n)}endif()\n'
                         for n in suites if self.SUITES[n] == "vanishes")
        (tmp / "listed.cmake").write_text(listed)
        tests = "".join(add(n) for n in suites if self.SUITES[n] != "vanishes")
        (tmp / "src" / "CMakeLists.txt").write_text(
            f"cmake_minimum_required(VERSION 3.16)\nproject(standin NONE)\nenable_testing()\n{tests}"
            f'set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "{tmp}/listed.cmake")\n')
        r = subprocess.run(["cmake", "-G", "Ninja", "-S", str(tmp / "src"), "-B", str(tmp / "build")],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        env = dict(os.environ, KORVANE_TEST_CTEST_ONLY=str(tmp / "build"))
        r = subprocess.run(["bash", str(ROOT / "scripts" / "test.sh")], env=env, capture_output=True, text=True,
                           timeout=300, stdin=subprocess.DEVNULL)
        runs = (tmp / "runs.log").read_text().splitlines()
        return r, {n: runs.count(n) for n in suites}

    def test_failed_suites_run_once_more_by_name_and_count_as_their_second_run_says(self):
        for what, suites in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                r, runs = self.run_case(tmp, suites)
                out = r.stdout + r.stderr
                kinds = {n: self.SUITES[n] for n in suites}
                failed = sorted(n for n, k in kinds.items() if k == "fails")
                unfound = sorted(n for n, k in kinds.items() if k == "vanishes")
                second = sorted(n for n, k in kinds.items() if k == "flaky")
                self.assertEqual(r.returncode, 1 if failed or unfound else 0, out)
                self.assertEqual(self.listed(r.stdout, "FAILED on both runs:"), failed, out)
                self.assertEqual(self.listed(r.stdout, "FAILED, and not found for their second run:"), unfound, out)
                self.assertEqual(self.listed(r.stdout, "Passed only on their second run (flaky, to be fixed):"),
                                 second, out)
                for n in unfound:
                    self.assertIn(f"---- {n} was not found for its second run: it counts as failed", r.stdout)
                # Each failed suite ran once more (if it could be found), no other.
                self.assertEqual(runs, {n: 2 if k in ("fails", "flaky") else 1 for n, k in kinds.items()}, out)
                if not second:
                    self.assertIn("No test needed a second run.", r.stdout)
                self.assertEqual(r.stdout.splitlines()[-1], "Some test runs FAILED (see above)."
                                 if failed or unfound else "All test runs passed.", out)
                # The steps left out, named before the verdict.
                lines = r.stdout.splitlines()
                header = f"KORVANE_TEST_CTEST_ONLY is set: only the CTest suites in {tmp}/build ran. Skipped:"
                self.assertIn(header, lines, out)
                self.assertEqual(lines[lines.index(header) + 1:-1], ["  " + s for s in self.SKIPPED], out)


class TestScriptSummary(unittest.TestCase):
    """The end of test.sh names every step that failed, not only the CTest suites: the
    interface's unit and end-to-end tests (with the files that failed, where Vitest's report
    names them), the stand-in cloud's tests and the fuzz targets. It runs from a copy of
    the script in a stand-in tree whose set-up, build and fuzzing are shims, with shims for
    npm and `node --test` on PATH and a CTest folder of two suites."""

    UNIT = "the interface's unit tests (npm test)"
    E2E = "the interface's end-to-end tests (npm run e2e)"
    CLOUD = "the stand-in cloud's tests (node --test tests/fake-cloud/test/)"
    # what fails: the steps named under "Other steps FAILED:" (a failed CTest suite is
    # named under "FAILED on both runs:" instead)
    CASES = [
        ("nothing", [], []),
        ("the end-to-end tests", ["e2e"], [E2E + ": tests/e2e/broken.test.ts"]),
        # Without a report (its set-up failed before any test ran): the step alone.
        ("the unit tests, with no report", ["test"], [UNIT]),
        ("the stand-in cloud's tests", ["cloud"], [CLOUD]),
        ("two fuzz targets", ["fuzz"], ["fuzzing (scripts/run-fuzz.sh): handover zip"]),
        ("all of them and a CTest suite", ["ctest", "test", "e2e", "cloud", "fuzz"],
         [UNIT, E2E + ": tests/e2e/broken.test.ts", CLOUD, "fuzzing (scripts/run-fuzz.sh): handover zip"]),
    ]

    def tree(self, tmp, failing):
        tmp = Path(tmp)
        (tmp / "scripts").mkdir()
        shutil.copy(ROOT / "scripts" / "test.sh", tmp / "scripts" / "test.sh")
        shim(tmp / "scripts", "install-deps.sh", "exit 0\n")
        shim(tmp / "scripts", "build.sh", "exit 0\n")
        shim(tmp / "scripts", "run-fuzz.sh",
             'echo "fuzz: handover, 12 s"\n' +
             ('echo "fuzz: FAILED: handover zip"\nexit 1\n' if "fuzz" in failing else "exit 0\n"))
        for d in ("interface", "tests/fake-cloud"):
            (tmp / d).mkdir(parents=True)
            (tmp / d / "package.json").write_text("{}\n")
        bin_dir = tmp / "bin"
        bin_dir.mkdir()
        # npm run <script> -- ... --outputFile.json=<report>: the end-to-end tests leave a
        # report that names a failed file and a passed one; the unit tests fail before any.
        shim(bin_dir, "npm", f"""for a; do case $a in --outputFile.json=*) out=${{a#*=}} ;; esac; done
case "$2" in
  e2e) {"exit 0" if "e2e" not in failing else ""}
       printf '%s' '{{"numFailedTests":1,"testResults":[{{"name":"'"$PWD"'/tests/e2e/ok.test.ts","status":"passed"}},{{"name":"'"$PWD"'/tests/e2e/broken.test.ts","status":"failed"}}]}}' > "$out"
       exit 1 ;;
  test) exit {1 if "test" in failing else 0} ;;
esac
exit 2
""")
        shim(bin_dir, "node", f'[ "$1" = --test ] && exit {1 if "cloud" in failing else 0}\nexec {shutil.which("node")} "$@"\n')
        (tmp / "src").mkdir()
        (tmp / "src" / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.16)\nproject(standin NONE)\nenable_testing()\n"
            "add_test(unit.passes true)\n" + ("add_test(unit.fails false)\n" if "ctest" in failing else ""))
        r = subprocess.run(["cmake", "-G", "Ninja", "-S", str(tmp / "src"), "-B", str(tmp / "build")],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        env = {k: v for k, v in os.environ.items() if k != "KORVANE_TEST_CTEST_ONLY"}
        env["PATH"] = f"{bin_dir}:{env['PATH']}"
        return subprocess.run(["bash", str(tmp / "scripts" / "test.sh")], env=env, capture_output=True, text=True,
                              timeout=300, stdin=subprocess.DEVNULL)

    def test_every_failed_step_is_named_at_the_end(self):
        for what, failing, named in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                r = self.tree(tmp, failing)
                out = r.stdout + r.stderr
                self.assertEqual(r.returncode, 1 if failing else 0, out)
                self.assertEqual(TestScriptReruns.listed(r.stdout, "Other steps FAILED:"), sorted(named), out)
                self.assertEqual(TestScriptReruns.listed(r.stdout, "FAILED on both runs:"),
                                 ["unit.fails"] if "ctest" in failing else [], out)
                self.assertEqual(r.stdout.splitlines()[-1],
                                 "Some test runs FAILED (see above)." if failing else "All test runs passed.", out)


class BuildSteps(unittest.TestCase):
    """build-steps.sh, as build.sh and run.sh use it: npm ci and the interface build run
    again whenever anything they start from or made has changed, and only then. npm and
    npx are shims that log what they are asked to do; the vite build's shim bundles the
    sources into the output folder."""

    NPX = """echo "npx $*" >> "$STEPS_LOG"
[ "$1" = vite ] || exit 0
[ -z "${FAIL_BUILD:-}" ] || exit 1
rm -rf "$4" && mkdir -p "$4" && cat src/* > "$4/index.html"
"""
    NPM = """echo "npm $*" >> "$STEPS_LOG"
rm -rf node_modules && mkdir node_modules && cat package-lock.json > node_modules/.package-lock.json
"""

    def setUp(self):
        self.fresh()

    def fresh(self):
        """A new folder with an interface that has not been installed or built."""
        self.dir = Path(tempfile.mkdtemp(prefix="korvane-steps-"))
        self.addCleanup(shutil.rmtree, self.dir)
        self.bin = self.dir / "bin"
        self.bin.mkdir()
        shim(self.bin, "npm", self.NPM)
        shim(self.bin, "npx", self.NPX)
        real = shutil.which("node")
        shim(self.bin, "node",
             f'[ "$1" = --version ] && [ -n "${{FAKE_NODE_VERSION:-}}" ] && {{ echo "$FAKE_NODE_VERSION"; exit 0; }}\n'
             f'exec {real} "$@"\n')
        self.ui = self.dir / "interface"
        (self.ui / "src").mkdir(parents=True)
        (self.ui / "scripts").mkdir()
        (self.ui / "scripts" / "postbuild.mjs").write_text(
            'import { appendFileSync } from "node:fs";\n'
            'appendFileSync(process.env.STEPS_LOG, `postbuild ${process.argv[2]}\\n`);\n')
        (self.ui / "package.json").write_text('{"name": "ui"}\n')
        (self.ui / "package-lock.json").write_text('{"lockfileVersion": 3}\n')
        (self.ui / "index.html").write_text("<!doctype html>\n")
        (self.ui / "src" / "main.ts").write_text("export const a = 1;\n")
        (self.ui / "src" / "page.ts").write_text("export const b = 2;\n")
        self.log = self.dir / "steps.log"
        self.env = dict(os.environ, PATH=f"{self.bin}:{os.environ['PATH']}", STEPS_LOG=str(self.log),
                        NEXT_PUBLIC_SERVER_API_URL="http://localhost:8000")
        for name in [k for k in self.env if k.startswith(("VITE_", "NODE_")) or k == "KORVANE_OUT_DIR"]:
            del self.env[name]

    def build(self, dist=None, **env):
        """The steps as build.sh runs them; which of them ran: "npm ci", "build"."""
        self.log.unlink(missing_ok=True)
        dist = dist or self.dir / "dist"
        r = subprocess.run(["bash", "-c", 'set -euo pipefail; source "$0"; npm_ci_once "$1"; '
                            'interface_build_once "$1" "$2"', str(ROOT / "scripts" / "build-steps.sh"),
                            str(self.ui), str(dist)], env={**self.env, **env}, capture_output=True, text=True,
                           timeout=60, stdin=subprocess.DEVNULL)
        steps = self.log.read_text().splitlines() if self.log.exists() else []
        ran = set()
        if r.returncode != 0:
            return r, ran
        if "npm ci --no-audit --no-fund" in steps:
            ran.add("npm ci")
        if f"npx vite build --outDir {dist} --emptyOutDir" in steps:
            # The whole build: type check, bundle, post-build step, in that order.
            self.assertEqual(steps[-3:], ["npx tsc -b", f"npx vite build --outDir {dist} --emptyOutDir",
                                          f"postbuild {dist}"], r.stdout + r.stderr)
            ran.add("build")
        return r, ran

    def test_a_step_runs_again_exactly_when_what_it_starts_from_or_made_has_changed(self):
        # Each change as a function of the interface's folder and the build's output folder.
        def edit(name, text):
            def write(ui, dist):
                path = (dist if name.startswith("dist/") else ui) / name.removeprefix("dist/")
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
            return write
        nothing = lambda ui, dist: None
        cases = [
            ("nothing changed", nothing, {}, set()),
            ("a source edited", edit("src/main.ts", "export const a = 3;\n"), {}, {"build"}),
            ("a source added", edit("src/extra.ts", "export const c = 1;\n"), {}, {"build"}),
            ("a source removed", lambda ui, dist: (ui / "src" / "page.ts").unlink(), {}, {"build"}),
            ("a source renamed", lambda ui, dist: (ui / "src" / "page.ts").rename(ui / "src" / "other.ts"), {},
             {"build"}),
            ("the page edited", edit("index.html", "<!doctype html><title>t</title>\n"), {}, {"build"}),
            ("an .env file added", edit(".env.local", "NEXT_PUBLIC_X=1\n"), {}, {"build"}),
            ("the lockfile changed", edit("package-lock.json", '{"lockfileVersion": 3, "x": 1}\n'), {},
             {"npm ci", "build"}),
            ("package.json changed", edit("package.json", '{"name": "ui", "version": "2"}\n'), {},
             {"npm ci", "build"}),
            ("npm install changed node_modules", edit("node_modules/.package-lock.json", "{}\n"), {},
             {"npm ci", "build"}),
            ("node_modules removed", lambda ui, dist: shutil.rmtree(ui / "node_modules"), {}, {"npm ci", "build"}),
            ("another Node.js", nothing, {"FAKE_NODE_VERSION": "v99.0.0"}, {"npm ci", "build"}),
            ("another cloud address", nothing, {"NEXT_PUBLIC_SERVER_API_URL": "http://localhost:3000"}, {"build"}),
            ("another build mode", nothing, {"NODE_ENV": "development"}, {"build"}),
            ("the build's output edited", edit("dist/index.html", "other\n"), {}, {"build"}),
            ("a file added to the build's output", edit("dist/404.html", "x\n"), {}, {"build"}),
            ("the build's output removed", lambda ui, dist: shutil.rmtree(dist), {}, {"build"}),
            ("the stamps removed", lambda ui, dist: shutil.rmtree(ui / "node_modules" / ".korvane-builds"), {},
             {"build"}),
            # Not what the build starts from: caches in node_modules, other builds' outputs.
            ("a cache in node_modules", edit("node_modules/.vite/deps.json", "x\n"), {}, set()),
            ("the end-to-end build's output", edit("dist-e2e/index.html", "x\n"), {}, set()),
        ]
        for what, change, env, expected in cases:
            with self.subTest(what):
                self.fresh()
                ui, dist = self.ui, self.dir / "dist"
                r, ran = self.build()
                self.assertEqual(ran, {"npm ci", "build"}, r.stdout + r.stderr)
                r, ran = self.build()
                self.assertEqual(ran, set(), r.stdout + r.stderr)
                change(ui, dist)
                r, ran = self.build(**env)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(ran, expected, r.stdout + r.stderr)
                if "npm ci" not in ran:
                    self.assertIn("npm ci skipped", r.stdout)
                if "build" not in ran:
                    self.assertIn(f"interface build skipped: {dist} holds its build", r.stdout)
                # What ran has left its stamp: the next build with the same settings skips it.
                r, ran = self.build(**env)
                self.assertEqual(ran, set(), r.stdout + r.stderr)

    def test_a_failed_build_runs_again(self):
        self.assertEqual(self.build()[1], {"npm ci", "build"})
        (self.ui / "src" / "main.ts").write_text("broken\n")
        r, _ = self.build(FAIL_BUILD="1")
        self.assertNotEqual(r.returncode, 0)
        # The output the failed build left is not taken for a build of these sources.
        self.assertEqual(self.build()[1], {"build"})

    def test_each_output_folder_has_its_own_stamp(self):
        # The test build and the demo build: one does not undo the other's.
        other = self.dir / "demo-dist"
        self.assertEqual(self.build()[1], {"npm ci", "build"})
        self.assertEqual(self.build(other)[1], {"build"})
        self.assertEqual(self.build()[1], set())
        self.assertEqual(self.build(other)[1], set())


class RunScript(unittest.TestCase):
    def test_stops_when_the_clouds_port_is_busy(self):
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        try:
            with tempfile.TemporaryDirectory() as tmp:
                env = dict(os.environ, KORVANE_DEMO_CLOUD_PORTS=str(port), KORVANE_DEMO_DIR=f"{tmp}/demo",
                           KORVANE_DEMO_BUILD_DIR=f"{tmp}/build")
                r = subprocess.run(["bash", str(ROOT / "scripts" / "run.sh")], env=env, capture_output=True,
                                   text=True, timeout=300, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(f"port {port} on localhost is busy", r.stderr)
                self.assertIn("no port for the stand-in cloud", r.stderr)
                self.assertFalse(Path(f"{tmp}/build").exists(), "run.sh went on to build")
        finally:
            holder.close()


if __name__ == "__main__":
    unittest.main()
