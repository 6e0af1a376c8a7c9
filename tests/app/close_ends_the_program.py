"""A close ends the desktop program: whatever its worker waits on, the process and the helpers it
started are gone within a second of the main window's close, and the one-copy lock is free again.

Runs the built norvane offscreen with CloseAtMoment preloaded, which closes the window at the
moment NORVANE_CLOSE_AT names; every server it talks to is on loopback, started here.

usage: close_ends_the_program.py NORVANE CLOSE_AT_MOMENT_MODULE NORVANE_CLI
"""
import fcntl
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

NORVANE, SHIM, CLI = (os.path.abspath(p) for p in sys.argv[1:4])
PATIENCE_S = 40


class SilentServer:
    """Accepts connections and never answers them; with close_first, closes the first at once."""

    def __init__(self, close_first):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.held = []
        self.accepted = 0
        self.close_first = close_first
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return "http://%s:%d/norvane/norvane.rar" % self.sock.getsockname()

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            if self.close_first and self.accepted == 1:
                conn.close()
            else:
                self.held.append(conn)

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


class HangingPort:
    """A port whose accept queue is full: a connect to it never completes."""

    def __init__(self, ip):
        self.sock = socket.socket()
        self.sock.bind((ip, 0))
        self.sock.listen(0)
        self.held = []
        for _ in range(64):
            c = socket.socket()
            c.setblocking(False)
            c.connect_ex(self.sock.getsockname())
            self.held.append(c)
            _, writable, _ = select.select([], [c], [], 0.2)
            if not writable:
                return
        raise AssertionError("the accept queue never filled")

    @property
    def address(self):
        return "%s:%d" % self.sock.getsockname()

    def close(self):
        for c in self.held:
            c.close()
        self.sock.close()


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=60, **kwargs)


class CloseEndsTheProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="norvane-close-")
        cls.hanging = [HangingPort("127.0.0.%d" % (121 + i)) for i in range(10)]
        feed = {"version": 320, "socks5": [], "http": [p.address for p in cls.hanging],
                "settings": ["http://127.0.0.1:1/norvane/norvane.rar", "http://127.0.0.1:1/bbs",
                             "http://127.0.0.1:1/"],
                "news": ["close"]}
        feed_json = os.path.join(cls.tmp, "feed.json")
        with open(feed_json, "w", encoding="utf-8") as f:
            json.dump(feed, f)
        # stderr apart: the note of the judge's key made at the first start comes before the banner.
        cls.serve = subprocess.Popen([CLI, "serve", "--port", "0", feed_json],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ready, _, _ = select.select([cls.serve.stdout], [], [], 30)
        banner = cls.serve.stdout.readline() if ready else ""
        words = [w for w in banner.split() if w.startswith("http://127.0.0.1:")]
        if not words:
            cls.tearDownClass()
            raise AssertionError(f"serve did not come up: {banner!r}")
        cls.feed_url = words[0]

    @classmethod
    def tearDownClass(cls):
        cls.serve.kill()
        cls.serve.wait()
        for port in cls.hanging:
            port.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def start(self, moment, data_url):
        """The program in a directory of its own whose settings name data_url, and its lock."""
        work = tempfile.mkdtemp(dir=self.tmp)
        settings = os.path.join(work, "settings.txt")
        with open(settings, "wb") as f:
            f.write(f"{data_url}\r\nhttp://127.0.0.1:1/bbs\r\nhttp://127.0.0.1:1/".encode())
        run(CLI, "lzw", "pack", settings, os.path.join(work, "Norvane.dat"))
        runtime = tempfile.mkdtemp(dir=self.tmp)
        os.chmod(runtime, 0o700)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime, LD_PRELOAD=SHIM,
                   NORVANE_CLOSE_AT=moment)
        for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
            env.pop(name, None)
        # A session of its own: whatever it starts is found by its process group afterwards.
        program = subprocess.Popen([NORVANE], cwd=work, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, start_new_session=True)
        return program, os.path.join(runtime, "Norvane XP.lock")

    def close_at(self, moment, data_url):
        program, lock = self.start(moment, data_url)
        try:
            deadline = time.monotonic() + PATIENCE_S
            said = []
            closed_at = None
            while closed_at is None and time.monotonic() < deadline:
                ready, _, _ = select.select([program.stdout], [], [], 1)
                if not ready:
                    continue
                line = program.stdout.readline()
                if not line:
                    break
                said.append(line.rstrip("\n"))
                if line.startswith("closing"):
                    closed_at = time.monotonic()
            self.assertIsNotNone(closed_at, f"{said} {program.stderr.read() if program.poll() is not None else ''}")
            try:
                code = program.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.fail(f"still running 10 s after the close at {moment}: {said}")
            took = time.monotonic() - closed_at
            print(f"{moment}: ended {took * 1000:.0f} ms after the close", file=sys.stderr)
            self.assertEqual(code, 0, program.stderr.read())
            self.assertLess(took, 1.0, f"{took:.2f} s from the close to the end")
            with self.assertRaises(ProcessLookupError, msg="a process it started outlived it"):
                os.killpg(program.pid, 0)
            with open(lock, "a") as f:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)  # raises while a process keeps it
            return said
        finally:
            if program.poll() is None:
                os.killpg(program.pid, signal.SIGKILL)
                program.wait()
            program.stdout.close()
            program.stderr.close()

    def test_during_the_start_up_download(self):
        server = SilentServer(close_first=False)
        try:
            self.close_at("startup", server.url)
        finally:
            server.close()

    def test_during_the_reads_download_after_the_start_up_gave_up(self):
        server = SilentServer(close_first=True)
        try:
            self.close_at("read", server.url)
            self.assertGreaterEqual(server.accepted, 2)
        finally:
            server.close()

    def test_during_the_probes_and_with_a_ping_window_open(self):
        for moment in ("probes", "ping"):
            with self.subTest(moment):
                self.close_at(moment, self.feed_url)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
