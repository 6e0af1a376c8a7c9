#!/usr/bin/python3
"""The shell completions for norvane-cli, in bash and zsh, as a user meets them: for every command
that --help lists they offer its sub-commands, exactly the options its --help names, the few
values of an option that --help shows as "a|b|c", and no option where a value is due.

usage: completion.py NORVANE_CLI SOURCE_DIR
"""
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

from cli_help import CliHelp, differences

HELP = CliHelp(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
COMPLETION = os.path.join(SOURCE, "packaging", "completion")
BASH = os.path.join(COMPLETION, "norvane-cli.bash")
ZSH = os.path.join(COMPLETION, "_norvane-cli")
END = "<end of offers>"

# Each shell completes the words of one case, the last being the one typed, and prints its offers.
SHELLS = {
    "bash": (["bash", "--norc", "-c"],
             f"source /usr/share/bash-completion/bash_completion; source '{BASH}'\n"
             "offers() {\n"
             '  COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}\n'
             '  COMPREPLY=(); _norvane_cli norvane-cli "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"\n'
             '  printf "%s\\n" "${COMPREPLY[@]}"\n'
             "}\n"),
    # compadd stands in for the completion system's own, printing what it is given; it filters
    # by PREFIX itself, which is done here below.
    "zsh": (["zsh", "-f", "-c"],
            "compadd() { [[ $1 == -- ]] && shift; print -rl -- $@ }\n"
            "_files() { } ; _message() { }\n"
            f"offers() {{ words=(\"$@\"); CURRENT=$#; PREFIX=$words[-1]; source '{ZSH}' }}\n"),
}


def offers(shell, cases):
    """What the shell offers for each case (a list of words), as sorted lists."""
    argv, prelude = SHELLS[shell]
    script = prelude + "".join(f"offers {shlex.join(words)}; print_end\n" for words in cases)
    script = f"print_end() {{ printf '%s\\n' '{END}'; }}\n" + script
    with tempfile.TemporaryDirectory() as empty:  # no file names among the offers
        done = subprocess.run([*argv, script], cwd=empty, capture_output=True, text=True)
    if done.returncode != 0 or done.stderr:
        raise AssertionError(f"{shell} failed ({done.returncode}): {done.stderr}")
    results = done.stdout.split(END + "\n")[:-1]
    assert len(results) == len(cases), (shell, len(results), len(cases))
    return [sorted(w for w in out.split() if w.startswith(words[-1])) for words, out in zip(cases, results)]


def exactly(want, what):
    return lambda path, have: differences(path, what, have, want)


def none(what):
    return lambda path, have: f"{path}: {what}, yet it offers {' '.join(sorted(have))}" if have else ""


def options_again(what):
    return lambda path, have: "" if "--help" in have else f"{path}: {what}: no options offered after it"


class Completion(unittest.TestCase):
    def check(self, cases):
        """cases: (words, judge), judge(path, offers) naming the fault or ''."""
        for shell in SHELLS:
            with self.subTest(shell=shell):
                path = os.path.relpath(BASH if shell == "bash" else ZSH, SOURCE)
                got = offers(shell, [words for words, _ in cases])
                faults = [judge(path, set(have)) for (_, judge), have in zip(cases, got)]
                faults = "\n".join(f for f in faults if f)
                if faults:
                    self.fail("\n" + faults)

    def test_commands_options_and_values_as_help_names_them(self):
        listed = HELP.commands()
        self.assertGreater(len(listed), 10)
        cli = ["norvane-cli"]
        cases = [(cli + [""], exactly({c[0] for c in listed} | {"--help"}, "the commands"))]
        for name in sorted({c[0] for c in listed if len(c) > 1}):
            subs = {c[1] for c in listed if c[0] == name}
            cases.append((cli + [name, ""], exactly(subs | {"--help"}, f"the sub-commands of '{name}'")))
        for command in listed:
            typed = cli + list(command)
            key = " ".join(command)
            options = HELP.options(command)
            valued = HELP.valued(command)
            choices = HELP.choices(command)
            cases.append((typed + ["--"], exactly(options | {"--help"}, f"the options of '{key}'")))
            for option in sorted(valued):
                cases.append((typed + [option, ""], exactly(choices.get(option, set()),
                                                            f"the values of '{key} {option}'")))
                cases.append((typed + [option, "--"],
                              none(f"after '{key} {option}' a value is due (valued options)")))
            for option in sorted(options - valued):
                cases.append((typed + [option, "--"],
                              options_again(f"'{key} {option}' takes no value (valued options)")))
        self.assertIn("--kind", HELP.choices(("read",)))
        self.check(cases)

    def test_typed_prefixes(self):
        self.check([
            (["norvane-cli", "lo"], exactly({"locdb", "lookup"}, "'lo'")),
            (["norvane-cli", "feed", "show", "--p"], exactly({"--plain"}, "'feed show --p'")),
            (["norvane-cli", "check", "--w"], exactly({"--working"}, "'check --w'")),
            (["norvane-cli", "lzw", "pack", "in", "--c"], exactly({"--capacity"}, "'lzw pack in --c'")),
            (["norvane-cli", "check", "--kind", "so"], exactly({"socks4", "socks4a", "socks5"},
                                                               "'check --kind so'")),
            (["norvane-cli", "endpoint", "--st"], exactly({"--strategy"}, "'endpoint --st'")),
            (["norvane-cli", "nosuch", "--"], none("'nosuch' is no command")),
            (["norvane-cli", "feed", "nosuch", "--"], none("'feed nosuch' is no command")),
        ])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
