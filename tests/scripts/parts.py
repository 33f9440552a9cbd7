"""A case's table of rows run in parts, each part a CTest case of its own
with its own time limit (registered by corvane_parts in
cmake/Corvane.cmake).

A case named "NAME/KofN" runs part K (from 1) of N of the rows of case
NAME: the rows whose place i in the table has i % N == K - 1.  Every row is
in exactly one part, a row added to the table lands in one of them, and
each part takes rows from all along the table (its first moments and its
last ones).  "NAME" alone runs every row.
"""
import re


def split(case):
    """(NAME, part): part is (K - 1, N), or None for the whole table."""
    m = re.match(r"^(.*)/([0-9]+)of([0-9]+)$", case)
    if not m:
        return case, None
    k, n = int(m.group(2)), int(m.group(3))
    if not 1 <= k <= n:
        raise SystemExit("part %d of %d of case %s: no such part" % (k, n, m.group(1)))
    return m.group(1), (k - 1, n)


def mine(rows, part):
    """The rows of the table (a list or a range) in this part."""
    rows = list(rows)
    return rows if part is None else rows[part[0]::part[1]]


def steps(first, stride, part):
    """The steps of a table that runs until a step is not reached: first,
    first + stride, ... of this part, without end."""
    k, n = part or (0, 1)
    step = first + stride * k
    while True:
        yield step
        step += stride * n
