#!/usr/bin/env python3
"""The demo of scripts/run.sh as a user stops it, and its browser engine as root.

  KORVANE_AGENT=build/korvane_qa_agent run_stop_test.py -v

run.sh starts with an agent already built (KORVANE_DEMO_AGENT: no build), on a virtual
display, its stand-in cloud on a free port. A SIGTERM, SIGINT or SIGHUP to run.sh's own pid
ends the agent through its graceful shutdown and then every other process run.sh started;
nothing it started is left, also when the signal comes while the stand-in cloud starts, or
during a long step of the start-up (the set-up, the build), which ends at once.
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
AGENT = os.environ.get("KORVANE_AGENT", "")


def proc_stat(pid):
    """(parent pid, state, start time) of a process, or None when it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = text[text.rfind(")") + 2:].split()
    return int(fields[1]), fields[0], fields[19]


def descendants(root):
    """Every process under `root`, as {pid: start time}."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            st = proc_stat(int(entry))
            if st:
                children.setdefault(st[0], []).append((int(entry), st[2]))
    out, todo = {}, [root]
    while todo:
        for pid, start in children.get(todo.pop(), []):
            out[pid] = start
            todo.append(pid)
    return out


def running(pid, start):
    st = proc_stat(pid)
    return st is not None and st[2] == start and st[1] not in ("Z", "X")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(cond, limit, step=0.1):
    deadline = time.time() + limit
    while time.time() < deadline:
        if cond():
            return True
        time.sleep(step)
    return cond()


class Demo(unittest.TestCase):
    """run.sh started as a user would, in a folder of its own."""

    def start_demo(self, tmp, agent=AGENT, **extra_env):
        self.tmp = Path(tmp)
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update(HOME=f"{tmp}/home", XDG_DATA_HOME=f"{tmp}/data", XDG_CONFIG_HOME=f"{tmp}/config",
                   XDG_CACHE_HOME=f"{tmp}/cache", XDG_RUNTIME_DIR=f"{tmp}/run",
                   KORVANE_DEMO_DIR=f"{tmp}/demo", KORVANE_DEMO_BUILD_DIR=f"{tmp}/build",
                   KORVANE_DEMO_CLOUD_PORTS=str(self.port), **extra_env)
        if agent:
            env["KORVANE_DEMO_AGENT"] = agent
        for d in ("home", "data", "config", "cache", "run"):
            (self.tmp / d).mkdir(mode=0o700)
        self.log = self.tmp / "data" / "ai.korvane.desktop" / "logs" / "logs.log"
        self.out = open(self.tmp / "run.out", "wb")
        self.demo = subprocess.Popen(["bash", str(ROOT / "scripts" / "run.sh")], env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=subprocess.STDOUT)
        self.seen = {}

    def log_text(self):
        try:
            return self.log.read_text(errors="replace")
        except OSError:
            return ""

    def output(self):
        self.out.flush()
        return (self.tmp / "run.out").read_text(errors="replace")[-4000:] + "\n--- agent log ---\n" + self.log_text()[-4000:]

    def collect(self):
        self.seen.update(descendants(self.demo.pid))
        return self.seen

    def stop_all(self):
        # Whatever this test started and is still there ends here, by pid: run.sh first, as
        # a user would (its servers run in sessions of their own), then anything left.
        self.collect()
        if self.demo.poll() is None:
            self.demo.terminate()
            try:
                self.demo.wait(60)
            except subprocess.TimeoutExpired:
                self.collect()
                self.demo.kill()
                self.demo.wait()
        for pid, start in self.seen.items():
            if running(pid, start):
                os.kill(pid, signal.SIGKILL)
        self.out.close()

    def signal_and_wait(self, sig, then=None):
        """Sends sig to run.sh and checks that it ends as that signal's death. With `then`,
        that signal follows once run.sh has said it is ending, and changes nothing."""
        os.kill(self.demo.pid, sig)
        if then is not None:
            self.assertTrue(wait_for(lambda: f"run.sh: {sig.name}: ending" in self.output()
                                     or self.demo.poll() is not None, 10), self.output())
            time.sleep(1)
            os.kill(self.demo.pid, then)
        try:
            rc = self.demo.wait(60)
        except subprocess.TimeoutExpired:
            self.fail("run.sh did not end after %s\n%s" % (sig.name, self.output()))
        self.assertEqual(rc, 128 + sig, self.output())


@unittest.skipUnless(AGENT and shutil.which("Xvfb"), "needs KORVANE_AGENT and Xvfb")
class DemoStops(Demo):
    def test_a_signal_to_run_sh_ends_the_agent_gracefully_and_everything_else(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as tmp:
                self.start_demo(tmp)
                try:
                    # The agent is up once the interface in its window calls it.
                    up = wait_for(lambda: "Checking if Chrome for Testing is installed" in self.log_text()
                                  or self.demo.poll() is not None, 180)
                    self.assertTrue(up and self.demo.poll() is None, self.output())
                    self.collect()
                    agent = [p for p in self.seen if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(AGENT)]
                    self.assertEqual(len(agent), 1, self.output())
                    # The servers and the display as well, each under run.sh.
                    names = {Path(os.path.realpath(f"/proc/{p}/exe")).name for p in self.seen}
                    self.assertTrue({"node", "Xvfb"} <= names and any(n.startswith("python3") for n in names), names)
                    for _ in range(20):  # the agent's web processes come within moments
                        time.sleep(0.1)
                        self.collect()

                    self.signal_and_wait(sig)
                    left = lambda: [p for p, s in self.seen.items() if running(p, s)]
                    self.assertTrue(wait_for(lambda: not left(), 15), "left running: %s" % left())
                    log = self.log_text()
                    self.assertEqual(log.count(f"Received {sig.name}: closing window"), 1, self.output())
                    self.assertIn("Window destroyed successfully, app will terminate", log, self.output())
                finally:
                    self.stop_all()

    def test_a_signal_while_the_cloud_starts_ends_the_cloud(self):
        # The stand-in cloud listens and never says so: run.sh waits for it to be ready
        # (up to 20 s) when the signal comes.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as tmp:
                held = Path(tmp) / "held"
                hold = Path(tmp) / "hold.js"
                hold.write_text(HOLD_CLOUD)
                self.start_demo(tmp, NODE_OPTIONS=f"--require {hold}", KORVANE_TEST_CLOUD_HELD=str(held))
                cloud = None
                try:
                    self.assertTrue(wait_for(lambda: held.exists() or self.demo.poll() is not None, 180), self.output())
                    self.assertIsNone(self.demo.poll(), self.output())
                    pid = int(held.read_text())
                    cloud = (pid, proc_stat(pid)[2])
                    self.assertFalse(port_free(self.port), "the stand-in cloud does not listen")

                    self.signal_and_wait(sig)
                    self.assertTrue(wait_for(lambda: not running(*cloud), 15), "the stand-in cloud is left running")
                    self.assertTrue(wait_for(lambda: port_free(self.port), 15), "port %d is still held" % self.port)
                finally:
                    self.stop_all()
                    if cloud and running(*cloud):
                        os.kill(cloud[0], signal.SIGKILL)


class StartupStops(Demo):
    """A signal during a long step of the start-up: the step, and all it started, ends at
    once, and so does run.sh; what does not end on SIGTERM (npm ci first takes back what it
    installed) is killed a few seconds later. The step is held by a shim on PATH that starts
    a process of its own, writes its pid and waits: dpkg-query for the set-up
    (install-deps.sh), npm and npx in the interface's folder for the build (build.sh, its
    npm ci or its type check, whichever comes first)."""

    HOLD = """{pass_through}
[ -z "$KORVANE_TEST_IGNORE_TERM" ] || trap '' TERM
echo $$ > "$KORVANE_TEST_HELD.part" && mv "$KORVANE_TEST_HELD.part" "$KORVANE_TEST_HELD"
sleep 600 &
sleep 600
"""
    STEPS = {
        "set-up": {"dpkg-query": ""},
        "build": {tool: f'case $PWD in */interface) ;; *) exec {shutil.which(tool)} "$@" ;; esac'
                  for tool in ("npm", "npx")},
    }

    def test_a_signal_during_a_long_step_ends_it_at_once(self):
        # step, signal, whether the step's processes ignore SIGTERM, a second signal sent
        # while run.sh waits for them to end
        cases = [("set-up", signal.SIGTERM, False, None), ("build", signal.SIGTERM, False, None),
                 ("build", signal.SIGINT, False, None), ("build", signal.SIGHUP, False, None),
                 ("build", signal.SIGTERM, True, None), ("build", signal.SIGTERM, True, signal.SIGHUP),
                 ("set-up", signal.SIGINT, True, signal.SIGINT)]
        for step, sig, ignore_term, then in cases:
            with self.subTest(step=step, signal=sig.name, ignore_term=ignore_term, then=then and then.name), \
                    tempfile.TemporaryDirectory() as tmp:
                held = Path(tmp) / "held"
                bin_dir = Path(tmp) / "bin"
                bin_dir.mkdir()
                for tool, pass_through in self.STEPS[step].items():
                    (bin_dir / tool).write_text("#!/bin/sh\n" + self.HOLD.format(pass_through=pass_through))
                    (bin_dir / tool).chmod(0o755)
                self.start_demo(tmp, agent=None, PATH=f"{bin_dir}:{os.environ['PATH']}",
                                KORVANE_TEST_HELD=str(held), KORVANE_TEST_IGNORE_TERM="1" if ignore_term else "")
                try:
                    self.assertTrue(wait_for(lambda: held.exists() or self.demo.poll() is not None, 300),
                                    self.output())
                    self.assertIsNone(self.demo.poll(), self.output())
                    holder = int(held.read_text())
                    self.assertTrue(wait_for(lambda: len(descendants(holder)) == 2, 10), self.output())
                    self.collect()
                    self.assertIn(holder, self.seen)

                    started = time.monotonic()
                    self.signal_and_wait(sig, then)
                    took = time.monotonic() - started
                    self.assertLess(took, 8 if ignore_term else 3, self.output())
                    if ignore_term:  # the grace is 5 s, a second signal or not
                        self.assertGreaterEqual(took, 5, self.output())
                    # Nothing is left when run.sh has ended.
                    left = [p for p, s in self.seen.items() if running(p, s)]
                    self.assertEqual(left, [], self.output())
                    self.assertIn(f"run.sh: {sig.name}: ending the {step}", self.output())
                    self.assertEqual("did not end within 5 s of SIGTERM" in self.output(), ignore_term, self.output())
                finally:
                    self.stop_all()


# Preloaded into node: the stand-in cloud (only it) swallows its output, so that it listens
# without saying so, and writes its pid to $KORVANE_TEST_CLOUD_HELD once it would have.
HOLD_CLOUD = r"""
if (/fake-cloud[\\/]server\.js$/.test(process.argv[1] || '')) {
  const fs = require('fs');
  const held = process.env.KORVANE_TEST_CLOUD_HELD;
  process.stdout.write = () => {
    fs.writeFileSync(`${held}.part`, String(process.pid));
    fs.renameSync(`${held}.part`, held);
    return true;
  };
}
"""


def port_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


@unittest.skipUnless(Path("/usr/lib/chromium/chromium").exists() and shutil.which("openssl"), "needs chromium")
class DemoEngine(unittest.TestCase):
    def test_the_archives_chrome_runs_for_this_user(self):
        # As root chromium starts only without its sandbox; the archive's wrapper sees to it.
        with tempfile.TemporaryDirectory() as tmp:
            out = Path(tmp) / "server.out"
            with open(out, "wb") as o:
                server = subprocess.Popen(["bash", str(ROOT / "scripts" / "demo-browser-server.sh"), f"{tmp}/dir", "0"],
                                          stdout=o, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            try:
                self.assertTrue(wait_for(lambda: len(out.read_text().splitlines()) >= 2, 120), out.read_text())
            finally:
                server.terminate()
                server.wait()
            archive = next(Path(f"{tmp}/dir").glob("chrome-for-testing-public/*/linux64/chrome-linux64.zip"))
            with zipfile.ZipFile(archive) as z:
                z.extractall(f"{tmp}/engine")
            chrome = Path(tmp) / "engine" / "chrome-linux64" / "chrome"
            chrome.chmod(0o755)
            r = subprocess.run([str(chrome), "--headless=new", f"--user-data-dir={tmp}/profile", "--no-first-run",
                                "--dump-dom", "data:text/html,<p>engine%20runs</p>"],
                               capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
            self.assertEqual(r.returncode, 0, r.stderr[-2000:])
            self.assertIn("<p>engine runs</p>", r.stdout)


if __name__ == "__main__":
    unittest.main()
