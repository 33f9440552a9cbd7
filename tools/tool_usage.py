"""What the tools share on their command line: "--help" prints the usage
and the tool's description and ends with 0; a wrong argument is refused
with one line (the tool, what was wrong, the usage) and status 2; a file
that cannot be read or written ends the tool with one line naming the file
and the cause, status 1; a reader that closes the tool's output early (as
"| head" does) ends it quietly with status 0; never a traceback."""
import argparse
import atexit
import json
import os
import select
import sys


def output_closed():
    """Whether standard output is a pipe whose reading end is gone."""
    try:
        p = select.poll()
        p.register(sys.stdout.fileno(), select.POLLOUT)
        return any(ev & select.POLLERR for _, ev in p.poll(0))
    except (OSError, ValueError):
        return False


def _quiet_output():
    """Points standard output at /dev/null, so that what is still buffered
    for a reader that is gone is dropped, not reported at exit."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, ValueError):
        pass


def _flush_at_exit():
    # The interpreter flushes standard output after the exit handlers; a
    # reader gone by then ("--help | head -1") would cost a message and
    # status 120.
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        _quiet_output()
    except (OSError, ValueError):
        pass


atexit.register(_flush_at_exit)


def refuse(usage, message):
    """Ends the tool with one line on stderr and status 2."""
    prog = os.path.basename(sys.argv[0])
    sys.stderr.write("%s: %s; %s\n" % (prog, message, " ".join(usage.split())))
    sys.exit(2)


def fail(message):
    """Ends the tool with one line on stderr and status 1 (the arguments
    were right, what they name was not)."""
    sys.stderr.write("%s: %s\n" % (os.path.basename(sys.argv[0]), message))
    sys.exit(1)


def run(main, *args):
    """Runs the tool's main function and returns its status; a file it cannot
    open, read or write ends it with one line naming the file and the
    operating system's reason."""
    try:
        status = main(*args)
        sys.stdout.flush()
        return status
    except BrokenPipeError:
        # The reader of the output is gone: the tool has nothing more to do.
        # A broken pipe elsewhere (a peer's socket) is the tool's failure.
        if not output_closed():
            raise
        _quiet_output()
        return 0
    except OSError as e:
        if e.filename is None:
            raise
        fail("%s: %s" % (e.filename, e.strerror or e))


def unreadable(path, folder=False):
    """Why PATH is no file (with folder: no folder) the tool can read, or
    None."""
    if not os.path.exists(path):
        return "no such %s" % ("folder" if folder else "file")
    if folder != os.path.isdir(path):
        return "a folder, not a file" if not folder else "not a folder"
    if not os.access(path, os.R_OK | (os.X_OK if folder else 0)):
        return "not readable"
    return None


def need(option, path, folder=False):
    """Ends the tool with one line when PATH, given with OPTION (or as an
    argument, OPTION the argument's name), cannot be read."""
    why = unreadable(path, folder)
    if why:
        fail("%s %s: %s" % (option, path, why))


def load_json(option, path):
    """The JSON of the file PATH given with OPTION; one line naming the file
    and what is wrong with it when it cannot be read."""
    need(option, path)
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (ValueError, UnicodeDecodeError) as e:
        fail("%s %s: no JSON: %s" % (option, path, e))


def check(argv, doc, usage, options=(), least=0, most=None):
    """Handles --help and refuses unknown options and wrong counts.

    argv: the arguments without the program; doc: the tool's description;
    usage: its one-line usage ("usage: tool.py FILE [--csv]"); options: the
    options it knows, "--name=" for one that takes a value (anything else
    that starts with "--", or with "-" and a letter, is refused); least,
    most: how many arguments it takes in all."""
    if argv[:1] in (["-h"], ["--help"]):
        try:
            sys.stdout.write(usage.strip() + "\n\n" + (doc or "").strip() + "\n")
            sys.stdout.flush()
        except BrokenPipeError:
            _quiet_output()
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

    def print_help(self, file=None):
        try:
            super().print_help(file)
            (file or sys.stdout).flush()
        except BrokenPipeError:
            _quiet_output()

    def need_files(self, args, *dests, folder=False):
        """Ends the tool with one line when an option among DESTS (their
        argparse destinations) names a file (with folder: a folder) that
        cannot be read; options not given are left alone."""
        for dest in dests:
            value = getattr(args, dest, None)
            for path in value if isinstance(value, list) else [value]:
                if path is not None:
                    need(self._option_of(dest), path, folder)

    def _option_of(self, dest):
        for action in self._actions:
            if action.dest == dest and action.option_strings:
                return max(action.option_strings, key=len)
        return dest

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
