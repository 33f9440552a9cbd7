#!/usr/bin/python3
"""A relay between two serial devices (e.g. pseudo-terminals) that can spoil
the stream from --b towards --a.

  serial_relay.py --a RECEIVER_SIDE --b SENDER_SIDE [--corrupt-at N] [--cancel-at N]
                  [--stall-at N] [--trickle-at N [--every S]]

--corrupt-at N  flips the low bit of byte N (0-based) of the b->a stream, once
--cancel-at N   after N bytes of the b->a stream, sends ten CAN bytes (0x18)
                towards a and stops forwarding from b
--stall-at N    forwards N bytes of the b->a stream, then nothing more
                (both sides stay open)
--trickle-at N  forwards N bytes of the b->a stream, then one byte every S
                seconds (--every, default 2.0) of what b sent, in order
Every event is printed on standard error, and "quiet after N bytes" (N
bytes of the b->a stream so far) each time the b side falls silent for 1 s.
"""

import os
import select
import sys
import time
import tty
import tool_usage


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def main():
    p = tool_usage.Parser(description=__doc__)
    p.add_argument('--a', required=True)
    p.add_argument('--b', required=True)
    p.add_argument('--corrupt-at', type=int)
    p.add_argument('--cancel-at', type=int)
    p.add_argument('--stall-at', type=int)
    p.add_argument('--trickle-at', type=int)
    p.add_argument('--every', type=float, default=2.0)
    args = p.parse_args()
    p.need_files(args, 'a', 'b')
    a = open_raw(args.a)
    b = open_raw(args.b)
    forwarded = 0
    corrupted = False
    cancelled = False
    # A side that goes away is no longer read; the other stays open until
    # the line has been idle for a while, so that what is in transit arrives.
    sides = [a, b]
    backlog = bytearray()
    trickling = False
    next_byte = 0.0
    told = -1
    while sides:
        idle = 5 if len(sides) < 2 else 60
        if forwarded != told:
            idle = 1.0
        if trickling and backlog:
            idle = min(idle, max(0.0, next_byte - time.monotonic()))
        r, _, _ = select.select(sides, [], [], idle)
        if not r and forwarded != told:
            told = forwarded
            sys.stderr.write('quiet after %d bytes\n' % forwarded)
            sys.stderr.flush()
            continue
        if trickling and backlog and time.monotonic() >= next_byte:
            os.write(a, bytes(backlog[:1]))
            del backlog[:1]
            next_byte = time.monotonic() + args.every
            continue
        if not r:
            return 0
        for fd in r:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b''
            if not data:
                sides.remove(fd)
                continue
            if fd == a:
                if b in sides:
                    os.write(b, data)
                continue
            if cancelled:
                continue
            data = bytearray(data)
            if args.corrupt_at is not None and not corrupted and forwarded + len(data) > args.corrupt_at:
                data[args.corrupt_at - forwarded] ^= 0x01
                corrupted = True
                sys.stderr.write('corrupted byte %d\n' % args.corrupt_at)
            if args.cancel_at is not None and forwarded + len(data) >= args.cancel_at:
                data = data[:args.cancel_at - forwarded] + bytes([0x18] * 10)
                cancelled = True
                sys.stderr.write('cancel sent after %d bytes\n' % args.cancel_at)
            if args.stall_at is not None and forwarded + len(data) > args.stall_at:
                if forwarded < args.stall_at:
                    sys.stderr.write('stall after %d bytes\n' % args.stall_at)
                    sys.stderr.flush()
                data = data[:max(0, args.stall_at - forwarded)]
            if trickling:
                backlog += data
                continue
            if args.trickle_at is not None and forwarded + len(data) > args.trickle_at:
                keep = max(0, args.trickle_at - forwarded)
                backlog += data[keep:]
                data = data[:keep]
                trickling = True
                next_byte = time.monotonic() + args.every
                sys.stderr.write('trickle from byte %d\n' % args.trickle_at)
                sys.stderr.flush()
            os.write(a, bytes(data))
            forwarded += len(data)


if __name__ == '__main__':
    sys.exit(tool_usage.run(main))
