"""What norvane-cli's --help says: its commands and sub-commands, and each one's options."""
import re
import subprocess

OPTION = r"(?<![\w-])(--[a-z][a-z-]*)"


class CliHelp:
    def __init__(self, cli):
        self.cli = cli
        self._texts = {}

    def text(self, *command):
        if command not in self._texts:
            self._texts[command] = subprocess.run([self.cli, *command, "--help"], capture_output=True,
                                                  text=True, check=True).stdout
        return self._texts[command]

    def commands(self):
        """Every command and sub-command that --help lists, as tuples of words."""
        found = []
        for name in re.findall(r"^  ([a-z]+)  ", self.text(), re.M):
            subs = re.findall(r"^  ([a-z]+)  ", self.text(name), re.M)
            found += [(name, sub) for sub in subs] if subs else [(name,)]
        return found

    def options(self, command):
        return set(re.findall(OPTION, self.text(*command))) - {"--help"}

    def valued(self, command):
        """The options shown followed by a value: "--port N", "--kind socks5|http"."""
        return set(re.findall(OPTION + r"[ =](?:[A-Z][A-Z0-9._]*\b|[a-z0-9]+\|)", self.text(*command)))

    def choices(self, command):
        """The options shown with their few values: "--kind socks5|http", "--from feed|FILE"
        (FILE being any value), or in a table, "--kind K   http, socks4 or socks5"."""
        text = self.text(*command)
        found = {}
        for option, values in re.findall(OPTION + r"[ =]([\w-]+(?:\|[\w-]+)+)", text):
            found.setdefault(option, set()).update(v for v in values.split("|") if not v.isupper())
        for option, values in re.findall(OPTION + r" [A-Z]+ +([a-z0-9-]+(?:, [a-z0-9-]+)* or [a-z0-9-]+)$",
                                         text, re.M):
            found.setdefault(option, set()).update(re.split(r", | or ", values))
        return found


def differences(where, what, have, want):
    """'' when have == want, else a line naming what is missing from `where` and what is extra."""
    have = set() if have is None else have
    lines = []
    if want - have:
        lines.append(f"{where}: {what} lacks {' '.join(sorted(want - have))}")
    if have - want:
        lines.append(f"{where}: {what} names {' '.join(sorted(have - want))}, which --help does not")
    return "\n".join(lines)
