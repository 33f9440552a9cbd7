"""What the tools share on their command line: "--help" prints the usage
and the tool's description and ends with 0; a wrong argument is refused
with one line (the tool, what was wrong, the usage) and status 2, never a
traceback."""
import argparse
import os
import sys


def refuse(usage, message):
    """Ends the tool with one line on stderr and status 2."""
    prog = os.path.basename(sys.argv[0])
    sys.stderr.write("%s: %s; %s\n" % (prog, message, " ".join(usage.split())))
    sys.exit(2)


def check(argv, doc, usage, options=(), least=0, most=None):
    """Handles --help and refuses unknown options and wrong counts.

    argv: the arguments without the program; doc: the tool's description;
    usage: its one-line usage ("usage: tool.py FILE [--csv]"); options: the
    options it knows, "--name=" for one that takes a value (anything else
    that starts with "--", or with "-" and a letter, is refused); least,
    most: how many arguments it takes in all."""
    if argv[:1] in (["-h"], ["--help"]):
        sys.stdout.write(usage.strip() + "\n\n" + (doc or "").strip() + "\n")
        sys.exit(0)
    valued = {o[:-1] for o in options if o.endswith("=")}
    i = 0
    while i < len(argv):
        a = argv[i]
        i += 1
        if a in valued:
            if i >= len(argv):
                refuse(usage, "%s needs a value" % a)
            i += 1
        elif a in options or a == "--":
            continue
        elif a.startswith("--") or (len(a) > 1 and a[0] == "-" and a[1].isalpha()):
            refuse(usage, "unknown option %s" % a)
    if len(argv) < least:
        refuse(usage, "too few arguments")
    if most is not None and len(argv) > most:
        refuse(usage, "too many arguments")


class Parser(argparse.ArgumentParser):
    """argparse with a one-line refusal; the description is kept as written."""

    def __init__(self, *args, **kwargs):
        kwargs.setdefault("formatter_class", argparse.RawDescriptionHelpFormatter)
        super().__init__(*args, **kwargs)

    def parse_args(self, args=None, namespace=None):
        # An option nobody knows is named as such, before argparse would
        # complain about a required option that is missing.
        given = sys.argv[1:] if args is None else list(args)
        known = self._known_options()
        for a in given:
            if a == "--":
                break
            if a.startswith("--") and len(a) > 2:
                name = a.split("=", 1)[0]
                if not any(k.startswith(name) for k in known):
                    self.error("unknown option %s" % name)
        return super().parse_args(given, namespace)

    def _known_options(self):
        known = set()
        parsers = [self]
        while parsers:
            p = parsers.pop()
            known.update(p._option_string_actions)
            for action in p._actions:
                if isinstance(action, argparse._SubParsersAction):
                    parsers.extend(action.choices.values())
        return known

    def error(self, message):
        self.exit(2, "%s: %s; %s\n" % (self.prog, message, " ".join(self.format_usage().split())))
