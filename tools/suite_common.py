"""What the suite stand-ins (suite_winmsg.py, suite_pipes.py, suite_queue.py)
share: ending the Corvane they started and showing what it wrote on stderr."""


def finish_child(proc):
    """Kills the child if it still runs, then prints its stderr on one line."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    err = proc.stderr.read().decode(errors="replace")
    if err:
        print("stderr " + err.replace("\n", "\\n"), flush=True)
