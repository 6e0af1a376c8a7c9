#!/usr/bin/python3
"""The norvane-cli man page against the program: a section for every command and sub-command
that --help lists, naming each option its --help names; every exit code the program has under
EXIT STATUS; every file its --help names under FILES. Read from the scdoc sources, so that a
failure names the file to mend.

usage: man_pages.py NORVANE_CLI SOURCE_DIR
"""
import glob
import os
import re
import sys
import unittest

from cli_help import OPTION, CliHelp

HELP = CliHelp(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
PAGE = os.path.join("packaging", "man", "norvane-cli")


def sections():
    """(file, level, heading, text) of every heading in the page, in order."""
    found = []
    for path in sorted(glob.glob(os.path.join(SOURCE, PAGE, "*.scd"))):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        parts = re.split(r"^(#+) (.*)$", text, flags=re.M)
        for i in range(1, len(parts), 3):
            found.append((os.path.relpath(path, SOURCE), len(parts[i]), parts[i + 1], parts[i + 2]))
    return found


def section(name):
    texts = [text for _, level, heading, text in sections() if level == 1 and heading == name]
    if not texts:
        raise AssertionError(f"{PAGE}: no '# {name}' section")
    return texts[0]


def heads(heading, command):
    """Whether a heading is the command's: "## pool list [options]", "## pool add|list ..."."""
    words = heading.split()
    return len(words) >= len(command) and all(c in w.split("|") for c, w in zip(command, words))


class ManPage(unittest.TestCase):
    def test_every_command_and_option(self):
        listed = HELP.commands()
        self.assertGreater(len(listed), 10)
        headed = [(path, heading, text) for path, level, heading, text in sections() if level == 2]
        faults = []
        for command in listed:
            key = " ".join(command)
            mine = [(path, heading + "\n" + text) for path, heading, text in headed
                    if heads(heading, command)]
            if not mine:
                faults.append(f"{PAGE}: no '## {key} ...' section for '{key}'")
                continue
            named = set().union(*(re.findall(OPTION, text) for _, text in mine))
            lacking = HELP.options(command) - named
            if lacking:
                files = ", ".join(sorted({path for path, _ in mine}))
                faults.append(f"{files}: '{key}' lacks {' '.join(sorted(lacking))}")
        for path, heading, _ in headed:
            if not any(heads(heading, c[:1]) for c in listed):
                faults.append(f"{path}: '## {heading}' names no command that --help lists")
        if faults:
            self.fail("\n" + "\n".join(faults))

    def test_every_exit_code(self):
        codes = {}
        for path in glob.glob(os.path.join(SOURCE, "src", "cli", "*.h")):
            with open(path, encoding="utf-8") as f:
                for name, code in re.findall(r"constexpr int (kExit\w*) = (\d+);", f.read()):
                    codes[name] = code
        self.assertIn("kExitUsage", codes)
        listed = set(re.findall(r"^\*(\d+)\*$", section("EXIT STATUS"), re.M))
        lacking = sorted(f"{code} ({name})" for name, code in codes.items() if code not in listed)
        if lacking:
            self.fail(f"{PAGE}: EXIT STATUS lacks {', '.join(lacking)}")

    def test_every_file(self):
        named = set()
        for command in [()] + HELP.commands():
            named |= set(re.findall(r"(?<![\w.-])([A-Z][a-z][\w-]*\.[A-Za-z]+)\b", HELP.text(*command)))
        self.assertIn("Norvane.dat", named)
        files = section("FILES")
        lacking = sorted(name for name in named if f"*{name}*" not in files)
        if lacking:
            self.fail(f"{PAGE}: FILES lacks {', '.join(lacking)}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
