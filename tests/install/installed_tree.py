#!/usr/bin/python3
"""The build as installed: `cmake --install` into a DESTDIR under a prefix of its own, then the
installed programs run from there as a user runs them: norvane-cli --help, lzw, feed, and read
against the installed norvane-cli serve on loopback; the installed desktop program offscreen for
one read (ReadInWindow presses the button); and the installed desktop entry, metainfo, man pages
and service unit through their validators.

usage: installed_tree.py BUILD_DIR READ_IN_WINDOW_LIBRARY|-   (- when the desktop program is not built)
"""
import json
import os
import re
import select
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

BUILD = os.path.abspath(sys.argv[1])
SHIM = sys.argv[2] if sys.argv[2] == "-" else os.path.abspath(sys.argv[2])
# The package's prefix; the programs run from the DESTDIR, never from it.
PREFIX = "/usr"


def run(*argv, cwd=None, env=None, timeout=60, check=True):
    result = subprocess.run(list(argv), cwd=cwd, env=env, timeout=timeout,
                            capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{argv} exited {result.returncode}:\n{result.stdout}\n{result.stderr}")
    return result


class Listeners:
    """Loopback ports that accept (the live proxies) and ports that refuse (bound, then closed)."""

    def __init__(self, live, dead):
        self.sockets = []
        self.live = []
        for i in range(live):
            s = socket.socket()
            s.bind((f"127.0.0.{61 + i}", 0))
            s.listen(64)
            self.sockets.append(s)
            self.live.append("%s:%d" % s.getsockname())
        # Connections are taken off the queue and closed: every read probes these ports, and a
        # full queue would leave later probes unanswered.
        self.stop, wake = socket.socketpair()
        self.taker = threading.Thread(target=self.take, args=(wake,), daemon=True)
        self.taker.start()
        self.dead = []
        for i in range(dead):
            s = socket.socket()
            s.bind((f"127.0.0.{71 + i}", 0))
            self.dead.append("%s:%d" % s.getsockname())
            s.close()

    def take(self, wake):
        while True:
            ready, _, _ = select.select(self.sockets + [wake], [], [])
            if wake in ready:
                wake.close()
                return
            for s in ready:
                try:
                    s.accept()[0].close()
                except OSError:  # gone before it was taken
                    pass

    def close(self):
        self.stop.close()
        self.taker.join()
        for s in self.sockets:
            s.close()


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="norvane-install-")
        cls.root = os.path.join(cls.tmp, "destdir")
        run("cmake", "--install", BUILD, "--prefix", PREFIX,
            env=dict(os.environ, DESTDIR=cls.root), timeout=120)
        cls.prefix = cls.root + PREFIX
        cls.cli = os.path.join(cls.prefix, "bin", "norvane-cli")
        cls.proxies = Listeners(live=3, dead=3)
        feed = {"version": 320, "socks5": [], "http": cls.proxies.live + cls.proxies.dead,
                "settings": ["http://127.0.0.1:1/norvane/norvane.rar", "http://127.0.0.1:1/bbs",
                             "http://127.0.0.1:1/"],
                "news": ["installed"]}
        cls.feed_json = cls.path("feed.json")
        with open(cls.feed_json, "w", encoding="utf-8") as f:
            json.dump(feed, f)
        # stderr apart: the note of the judge's key made at the first start comes before the banner.
        cls.serve_err = open(cls.path("serve.err"), "w+", encoding="utf-8")
        cls.serve = subprocess.Popen([cls.cli, "serve", "--port", "0", cls.feed_json],
                                     stdout=subprocess.PIPE, stderr=cls.serve_err, text=True)
        ready, _, _ = select.select([cls.serve.stdout], [], [], 30)
        banner = cls.serve.stdout.readline() if ready else ""
        words = [w for w in banner.split() if w.startswith("http://127.0.0.1:")]
        if not words:
            cls.serve_err.seek(0)
            said = cls.serve_err.read()
            cls.tearDownClass()
            raise AssertionError(f"the installed serve did not come up: {banner!r} {said!r}")
        cls.url = words[0]

    @classmethod
    def tearDownClass(cls):
        cls.serve.kill()
        cls.serve.wait()
        cls.serve_err.close()
        cls.proxies.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def path(cls, *parts):
        return os.path.join(cls.tmp, *parts)

    def working_directory(self, name):
        """A directory with a settings file naming the publisher and a location database."""
        work = self.path(name)
        os.mkdir(work)
        settings = self.path(name + ".txt")
        with open(settings, "wb") as f:
            f.write(f"{self.url}\r\nhttp://127.0.0.1:1/bbs\r\nhttp://127.0.0.1:1/".encode())
        run(self.cli, "lzw", "pack", settings, os.path.join(work, "Norvane.dat"))
        csv = self.path(name + ".csv")
        with open(csv, "w", encoding="utf-8") as f:
            f.write("127.0.0.0,127.255.255.255,本机,安装测试\n")
        run(self.cli, "locdb", "build", csv, os.path.join(work, "Lociram.Dat"))
        return work

    def test_layout_programs_in_bin_helpers_in_lib(self):
        programs = sorted(os.listdir(os.path.join(self.prefix, "bin")))
        expected = ["norvane", "norvane-cli"] if SHIM != "-" else ["norvane-cli"]
        self.assertEqual(programs, expected)
        helpers = os.listdir(os.path.join(self.prefix, "lib", "norvane"))
        self.assertIn("norvane-cli-net", helpers)
        if SHIM != "-":
            self.assertIn("norvane-fetch", helpers)

    def test_help_lzw_and_feed(self):
        helped = run(self.cli, "--help")
        self.assertTrue(helped.stdout.startswith("usage: norvane-cli"), helped.stdout)

        original = self.path("text")
        with open(original, "wb") as f:
            f.write(b"ip:port lines and repeats, " * 400 + bytes(range(256)))
        run(self.cli, "lzw", "pack", original, self.path("text.lzw"))
        run(self.cli, "lzw", "unpack", self.path("text.lzw"), self.path("text.back"))
        with open(original, "rb") as a, open(self.path("text.back"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertLess(os.path.getsize(self.path("text.lzw")), os.path.getsize(original))

        run(self.cli, "feed", "pack", self.feed_json, self.path("feed.bin"))
        shown = json.loads(run(self.cli, "feed", "show", self.path("feed.bin")).stdout)
        self.assertEqual(shown["http"], self.proxies.live + self.proxies.dead)
        self.assertEqual(shown["news"], ["installed"])

        # The network side, from the helper directory.
        work = self.path("fetch")
        os.mkdir(work)
        fetched = json.loads(run(self.cli, "feed", "fetch", self.url, cwd=work).stdout)
        self.assertEqual(fetched["http"], shown["http"])
        self.assertTrue(os.path.exists(os.path.join(work, "Norvane.dat")))

    def test_read_against_the_loopback_publisher(self):
        work = self.working_directory("read")
        rows = json.loads(run(self.cli, "read", "--json", cwd=work).stdout)
        self.assertEqual(len(rows), 10)
        connected = {f"{r['ip']}:{r['port']}" for r in rows if r["status"] == 1}
        self.assertEqual(connected, set(self.proxies.live))
        self.assertTrue(all(r["location"] == "本机 安装测试" for r in rows), rows)

    def test_desktop_program_reads_offscreen(self):
        if SHIM == "-":
            self.skipTest("the desktop program is not built")
        self.assertTrue(os.path.isfile(SHIM), SHIM)  # the loader would go on without it
        work = self.working_directory("window")
        runtime = tempfile.mkdtemp(dir=self.tmp)
        os.chmod(runtime, 0o700)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime, LD_PRELOAD=SHIM)
        for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
            env.pop(name, None)
        shown = run(os.path.join(self.prefix, "bin", "norvane"), cwd=work, env=env, timeout=90)
        rows = [line.split("\t") for line in shown.stdout.splitlines()]
        self.assertEqual(len(rows), 10, shown.stdout + shown.stderr)
        connected = {f"{r[0]}:{r[1]}" for r in rows if r[2] == "是"}
        self.assertEqual(connected, set(self.proxies.live), shown.stdout)
        self.assertTrue(all(r[4] == "本机 安装测试" for r in rows), shown.stdout)

    def test_papers_validate(self):
        if SHIM != "-":
            desktop = os.path.join(self.prefix, "share", "applications", "norvane.desktop")
            run("desktop-file-validate", desktop)
            metainfo = os.path.join(self.prefix, "share", "metainfo")
            for name in os.listdir(metainfo):
                run("appstreamcli", "validate", "--no-net", os.path.join(metainfo, name))
            icons = os.path.join(self.prefix, "share", "icons", "hicolor")
            for size in ("16x16", "32x32", "48x48", "256x256", "scalable"):
                self.assertTrue(os.listdir(os.path.join(icons, size, "apps")), size)

        man = os.path.join(self.prefix, "share", "man")
        for page in ("norvane.1.gz", "norvane-cli.1.gz") if SHIM != "-" else ("norvane-cli.1.gz",):
            shown = run("man", "--warnings", "-l", os.path.join(man, "man1", page),
                        env=dict(os.environ, MANWIDTH="100", MAN_KEEP_STDERR="1"))
            self.assertEqual(shown.stderr, "", page)
            self.assertIn("EXIT STATUS", shown.stdout)

        # The unit, with its ExecStart aimed into the DESTDIR (systemd-analyze checks that the
        # program is there) and its Documentation= found among the installed man pages.
        with open(os.path.join(self.prefix, "lib", "systemd", "system", "norvane-serve.service")) as f:
            unit = f.read()
        self.assertIn(f"ExecStart={PREFIX}/bin/norvane-cli serve ", unit)
        os.mkdir(self.path("unit"))
        with open(self.path("unit", "norvane-serve.service"), "w") as f:
            f.write(unit.replace(f"ExecStart={PREFIX}/bin/", f"ExecStart={self.prefix}/bin/"))
        verified = run("systemd-analyze", "verify", self.path("unit", "norvane-serve.service"),
                       check=False, env=dict(os.environ, MANPATH=man))
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)

    def test_unit_commands_run(self):
        """The unit's ExecStartPre and ExecStart lines, expanded as systemd expands them, run in
        a state directory of their own: as a feed publisher by default, and as a pool's."""
        with open(os.path.join(self.prefix, "lib", "systemd", "system", "norvane-serve.service")) as f:
            # Lines ending in a backslash go on in the next.
            unit = f.read().replace("\\\n", " ").replace(f"{PREFIX}/bin/", f"{self.prefix}/bin/")
        etc = self.path("unit-etc")
        os.mkdir(etc)
        shutil.copy(self.feed_json, os.path.join(etc, "feed.json"))
        with open(os.path.join(etc, "list.txt"), "w") as f:
            f.write("\n".join(self.proxies.live) + "\n")
        # The test's own paths and a free port stand in for /etc/norvane and 8086.
        unit = unit.replace("/etc/norvane/", etc + "/").replace("--port 8086", "--port 0")
        # A pool's settings as the unit's comment gives them, its list the test's own.
        pool = dict(re.findall(r'^#   (NORVANE_\w+)="(.*)"$', unit, re.M))
        self.assertEqual(set(pool), {"NORVANE_SERVE_ARGS", "NORVANE_POOL_SOURCES"})
        self.assertIn(os.path.join(etc, "list.txt"), pool["NORVANE_POOL_SOURCES"])
        for name, settings in (("feed", {}), ("pool", pool)):
            with self.subTest(name):
                state = self.path("unit-" + name)
                os.mkdir(state)
                env = unit_environment(unit, settings, state)
                commands = [systemd_words(line, env, state)
                            for line in re.findall(r"^ExecStartPre=(.*)$", unit, re.M)]
                for argv in commands:
                    ignore = argv[0].startswith("-")
                    argv[0] = argv[0].lstrip("-")
                    run(*argv, cwd=os.path.join(state, "norvane"), env=dict(os.environ, **env),
                        check=not ignore)
                serve = systemd_words(re.search(r"^ExecStart=(.*)$", unit, re.M).group(1), env, state)
                banner, said = self.first_line(serve, cwd=os.path.join(state, "norvane"))
                self.assertIn("http://127.0.0.1:", banner, f"{serve}: {said}")
                if name == "pool":
                    self.assertIn("pool", banner)
                    listed = run(self.cli, "pool", "sources", "--json", cwd=os.path.join(state, "norvane"))
                    self.assertIn(os.path.join(etc, "list.txt"), listed.stdout)

    def first_line(self, argv, cwd):
        """Starts argv, stops it after the first line it prints; returns that line and its stderr."""
        with tempfile.TemporaryFile("w+", encoding="utf-8") as err:
            started = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=err, text=True)
            try:
                ready, _, _ = select.select([started.stdout], [], [], 30)
                line = started.stdout.readline() if ready else ""
            finally:
                started.kill()
                started.wait()
                started.stdout.close()
            err.seek(0)
            return line, err.read()


def unit_environment(unit, settings, state_root):
    """The unit's Environment= assignments (%S the state root), then what its EnvironmentFile would
    set."""
    env = {}
    for line in re.findall(r"^Environment=(.*)$", unit, re.M):
        for word in shlex.split(line):
            name, _, value = word.partition("=")
            env[name] = value.replace("%S", state_root)
    env.update(settings)
    return env


def systemd_words(line, env, state_root):
    """A command line as systemd makes it: split at spaces (quotes kept together), %S the state
    root, a word that is just $NAME split into the value's words, ${NAME} and $$ in a word."""
    words = []
    for word in shlex.split(line.replace("%S", state_root)):
        whole = re.fullmatch(r"\$(\w+)", word)
        if whole:
            words += shlex.split(env.get(whole.group(1), ""))
        else:
            words.append(re.sub(r"\$\$|\$\{(\w+)\}",
                                lambda m: env.get(m.group(1), "") if m.group(1) else "$", word))
    os.makedirs(os.path.join(state_root, "norvane"), exist_ok=True)  # StateDirectory=norvane
    return words


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
