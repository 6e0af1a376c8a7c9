#!/usr/bin/python3
"""The shell completions for norvane-cli: each offers, for every command, the options that the
command's --help names, no more and no fewer, and completes in bash and zsh as a user types.

usage: completion.py NORVANE_CLI SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import unittest

CLI = sys.argv[1]
COMPLETION = os.path.join(sys.argv[2], "packaging", "completion")
BASH = os.path.join(COMPLETION, "norvane-cli.bash")
ZSH = os.path.join(COMPLETION, "_norvane-cli")


def helped(*command):
    return subprocess.run([CLI, *command, "--help"], capture_output=True, text=True, check=True).stdout


def commands():
    """Every command and sub-command that --help lists, as tuples of words."""
    found = []
    for name in re.findall(r"^  ([a-z]+)  ", helped(), re.M):
        subs = re.findall(r"^  ([a-z]+)  ", helped(name), re.M)
        found += [(name, sub) for sub in subs] if subs else [(name,)]
    return found


def help_options(command):
    return set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", helped(*command))) - {"--help"}


def table(path, pattern):
    """The completion's table: command -> its options."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return {m[0]: set(m[1].split()) for m in re.findall(pattern, text, re.M)}


class Completion(unittest.TestCase):
    def test_tables_name_the_options_of_every_command(self):
        bash = table(BASH, r'^\s+\["([a-z ]+)"\]="([^"]*)"$')
        zsh = table(ZSH, r"^\s+'([a-z ]+)'\s+'([^']*)'$")
        listed = commands()
        self.assertGreater(len(listed), 10)
        for command in listed:
            key = " ".join(command)
            with self.subTest(command=key):
                want = help_options(command)
                self.assertEqual(bash.get(key), want, "bash")
                self.assertEqual(zsh.get(key), want, "zsh")
        self.assertEqual(set(bash), {" ".join(c) for c in listed})
        self.assertEqual(set(zsh), {" ".join(c) for c in listed})

    # What the shell offers after the words typed so far (the last one being completed).
    CASES = [
        (["norvane-cli", "lo"], ["locdb", "lookup"]),
        (["norvane-cli", "feed", ""], ["--help", "fetch", "pack", "show"]),
        (["norvane-cli", "feed", "show", "--p"], ["--plain"]),
        (["norvane-cli", "check", "--w"], ["--working"]),
        (["norvane-cli", "read", "--kind", ""], ["http", "socks5"]),
        (["norvane-cli", "check", "--kind", "so"], ["socks4", "socks4a", "socks5"]),
        (["norvane-cli", "check", "--expect", ""], []),
        (["norvane-cli", "serve", "--port", ""], []),
        (["norvane-cli", "endpoint", "--kind", ""], ["any", "http", "socks5"]),
        (["norvane-cli", "endpoint", "--st"], ["--strategy"]),
        (["norvane-cli", "nosuch", "--"], []),
    ]

    def test_bash_offers(self):
        script = (f"source /usr/share/bash-completion/bash_completion; source '{BASH}'\n"
                  'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}\n'
                  '_norvane_cli norvane-cli "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"\n'
                  'printf "%s\\n" "${COMPREPLY[@]}"\n')
        for words, offered in self.CASES:
            with self.subTest(words=words):
                out = subprocess.run(["bash", "-c", script, "bash", *words],
                                     capture_output=True, text=True, check=True).stdout
                self.assertEqual(sorted(out.split()), offered)

    def test_zsh_offers(self):
        # compadd stands in for the completion system's own, printing what it is given.
        script = ("compadd() { [[ $1 == -- ]] && shift; print -rl -- $@ }\n"
                  "_files() { } ; _message() { }\n"
                  f"words=(\"$@\"); CURRENT=$#; PREFIX=$words[-1]; source '{ZSH}'\n")
        for words, offered in self.CASES:
            with self.subTest(words=words):
                done = subprocess.run(["zsh", "-f", "-c", script, "zsh", *words],
                                      capture_output=True, text=True)
                self.assertEqual(done.stderr, "")
                # compadd filters by PREFIX itself; the stand-in does not.
                out = [w for w in done.stdout.split() if w.startswith(words[-1])]
                self.assertEqual(sorted(out), offered)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
