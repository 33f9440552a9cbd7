#!/usr/bin/python3
"""A TCP relay on loopback between a client (the host) and a server (the
recorder) that can spoil the stream from the server towards the client.

  tcp_relay.py --to PORT [--listen PORT] [--ready FILE] [FAULT]

--to PORT            the server's port on 127.0.0.1
--listen PORT        the relay's own port (0, the default: any free one)
--ready FILE         receives the relay's port once it listens
Faults, counted in bytes of the server->client stream of each connection
(0-based):
--cut-at N           closes both sides after N bytes
--flip-at N          flips the low bit of byte N
--drop-at N:K        drops K bytes from byte N on
--stall-at N         forwards N bytes, then nothing more (both sides stay open)
--trickle-at N       forwards N bytes, then one byte every --every seconds
--every S            the trickle's pace (default 2.0)
--fault-connection C the fault applies to connection C only (1-based,
                     default 1); the others pass unchanged
The client->server stream always passes unchanged.  Every event is printed on
standard error ("connection 1", "trickle from byte 5000", "cut after 700",
"connection 1: client closed after 81234 bytes": the bytes the server sent).
"""

import os
import select
import socket
import sys
import threading
import time

import tool_usage


def log(text):
    sys.stderr.write(text + '\n')
    sys.stderr.flush()


class Spoiler:
    """The fault on one server->client stream; feed() gives what may go now."""

    def __init__(self, args, active):
        self.args = args if active else None
        self.count = 0          # bytes of the stream seen
        self.backlog = bytearray()
        self.next_trickle = 0.0
        self.cut = False
        self.stalled = False
        self.trickling = False
        self.announced = set()

    def once(self, what):
        if what not in self.announced:
            self.announced.add(what)
            log(what)

    def feed(self, data):
        a = self.args
        if a is None:
            self.count += len(data)
            return bytes(data)
        out = bytearray()
        for b in data:
            i = self.count
            self.count += 1
            if self.cut or self.stalled:
                continue
            if a.cut_at is not None and i >= a.cut_at:
                self.cut = True
                self.once('cut after %d' % a.cut_at)
                continue
            if a.stall_at is not None and i >= a.stall_at:
                self.stalled = True
                self.once('stall after %d' % a.stall_at)
                continue
            if a.drop_at is not None:
                n, k = a.drop_at
                if n <= i < n + k:
                    self.once('dropped %d bytes from byte %d' % (k, n))
                    continue
            if a.flip_at is not None and i == a.flip_at:
                b ^= 0x01
                log('flipped byte %d' % i)
            if self.trickling or (a.trickle_at is not None and i >= a.trickle_at):
                if not self.trickling:
                    self.trickling = True
                    self.next_trickle = time.monotonic() + a.every
                    log('trickle from byte %d' % i)
                self.backlog.append(b)
                continue
            out.append(b)
        return bytes(out)

    def due(self):
        """One trickled byte when its time has come, else b''."""
        if not self.trickling or not self.backlog:
            return b''
        now = time.monotonic()
        if now < self.next_trickle:
            return b''
        self.next_trickle = now + self.args.every
        b = bytes(self.backlog[:1])
        del self.backlog[:1]
        return b

    def wait(self):
        if self.trickling and self.backlog:
            return max(0.0, self.next_trickle - time.monotonic())
        return None


def serve(client, args, number):
    active = number == args.fault_connection
    try:
        server = socket.create_connection(('127.0.0.1', args.to), timeout=10)
    except OSError as e:
        log('connection %d: server not reached (%s)' % (number, e))
        client.close()
        return
    server.settimeout(None)
    log('connection %d' % number)
    spoil = Spoiler(args, active)
    sides = [client, server]
    try:
        while sides:
            t = spoil.wait()
            r, _, _ = select.select(sides, [], [], 300 if t is None else t)
            for s in r:
                try:
                    data = s.recv(65536)
                except OSError:
                    data = b''
                if not data:
                    log('connection %d: %s closed after %d bytes' %
                        (number, 'client' if s is client else 'server', spoil.count))
                    sides = []
                    break
                if s is client:
                    server.sendall(data)
                else:
                    out = spoil.feed(data)
                    if out:
                        client.sendall(out)
                    if spoil.cut:
                        sides = []
                        break
            if sides:
                b = spoil.due()
                if b:
                    client.sendall(b)
    except OSError as e:
        log('connection %d: %s' % (number, e))
    finally:
        for s in (client, server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


def main():
    p = tool_usage.Parser(description=__doc__.split('\n\n')[0],
                          epilog=__doc__.split('\n\n', 1)[1])
    p.add_argument('--to', type=int, required=True)
    p.add_argument('--listen', type=int, default=0)
    p.add_argument('--ready')
    p.add_argument('--cut-at', type=int)
    p.add_argument('--flip-at', type=int)
    p.add_argument('--drop-at', type=lambda v: tuple(int(x) for x in v.split(':')))
    p.add_argument('--stall-at', type=int)
    p.add_argument('--trickle-at', type=int)
    p.add_argument('--every', type=float, default=2.0)
    p.add_argument('--fault-connection', type=int, default=1)
    args = p.parse_args()
    if args.drop_at is not None and len(args.drop_at) != 2:
        p.error('--drop-at takes N:K')
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', args.listen))
    listener.listen(4)
    port = listener.getsockname()[1]
    if args.ready:
        tmp = args.ready + '.tmp'
        with open(tmp, 'w') as f:
            f.write('%d\n' % port)
        os.rename(tmp, args.ready)
    log('listening on %d' % port)
    number = 0
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        number += 1
        threading.Thread(target=serve, args=(client, args, number), daemon=True).start()


if __name__ == '__main__':
    try:
        sys.exit(tool_usage.run(main))
    except KeyboardInterrupt:
        sys.exit(1)
