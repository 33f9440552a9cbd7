#!/usr/bin/python3
"""Writes the protected recorder password of a request file, as the suite does.

The [ConnectionParam] Password value is base64 text of an AES-256 ciphertext.
The plaintext is the password followed by its check tokens, separated by ";":

    password;device name;serial number;request count;request-type xor;date token

The key is the passphrase's bytes repeated until 32 bytes are filled (32 zero
bytes for an empty passphrase).  The plaintext is protected in place by
encrypting the 16-byte window at every position p = 0, 1, ... size-16 in turn
(the windows overlap by 15 bytes); a plaintext shorter than 16 bytes stays as
it is: its password is then only base64 text, in clear for anyone who reads
the request file, and the tool says so on standard error.  The result is
written as standard base64.

Usage:
    request_password.py [--passphrase P] [--no-padding] --plaintext TEXT
    request_password.py [--passphrase P] --password PW --device NAME --serial SN
                        --types 1,2,100 [--dates "2012-03-15,"] [--count N]
                        [--encoding utf-8]
    request_password.py --decrypt TEXT [--passphrase P]     (the inverse, for checks)
--serial is the recorder's serial number, 1 to 65535.  --types lists the
RequestType of every request, numbers separated by ","; the count token is their
number unless --count is given, the xor token their exclusive-or.  --dates
lists each request's FromDate text; the date token is the exclusive-or of all
their characters (as signed bytes).  The default passphrase is the suite's.

Corvane compares the device name byte for byte as the request file holds
it, so the texts are written in the encoding of the request file:
--encoding latin-1 (the default, the suite's Windows-1252 for these names)
or --encoding utf-8 for a file saved in UTF-8, as Linux editors write it.
Any Python codec name is taken.
"""

import base64
import codecs
import ctypes
import ctypes.util
import sys

import tool_usage

DEFAULT_PASSPHRASE = "Wyhlsm.vko"
BLOCK = 16


# The most characters of a recorder's password.
MAX_PASSWORD = 8


def make_key(passphrase: bytes) -> bytes:
    if not passphrase:
        return bytes(32)
    return bytes(passphrase[i % len(passphrase)] for i in range(32))


class _Aes256Ecb:
    """AES-256 on single 16-byte blocks, by OpenSSL's libcrypto itself.

    Called through ctypes rather than a Python binding: the tool runs once for
    every request file the tests write, and loading a binding's modules costs
    many times the cipher's work.
    """

    _lib = None

    @classmethod
    def _crypto(cls):
        if cls._lib is None:
            name = "libcrypto.so.3"
            try:
                lib = ctypes.CDLL(name)
            except OSError:
                found = ctypes.util.find_library("crypto")
                if not found:
                    raise SystemExit("request_password.py: OpenSSL's libcrypto is not installed")
                lib = ctypes.CDLL(found)
            lib.EVP_CIPHER_CTX_new.restype = ctypes.c_void_p
            lib.EVP_CIPHER_CTX_free.argtypes = [ctypes.c_void_p]
            lib.EVP_aes_256_ecb.restype = ctypes.c_void_p
            lib.EVP_CipherInit_ex.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                              ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
            lib.EVP_CIPHER_CTX_set_padding.argtypes = [ctypes.c_void_p, ctypes.c_int]
            lib.EVP_CipherUpdate.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                                             ctypes.c_char_p, ctypes.c_int]
            cls._lib = lib
        return cls._lib

    def __init__(self, key: bytes, encrypt: bool):
        lib = self._crypto()
        self._ctx = lib.EVP_CIPHER_CTX_new()
        if not self._ctx or lib.EVP_CipherInit_ex(self._ctx, lib.EVP_aes_256_ecb(), None, key, None,
                                                  1 if encrypt else 0) != 1:
            raise SystemExit("request_password.py: libcrypto refused the AES-256 key")
        lib.EVP_CIPHER_CTX_set_padding(self._ctx, 0)

    def block(self, data: bytes) -> bytes:
        out = ctypes.create_string_buffer(2 * BLOCK)
        n = ctypes.c_int(0)
        if self._lib.EVP_CipherUpdate(self._ctx, out, ctypes.byref(n), data, BLOCK) != 1 or n.value != BLOCK:
            raise SystemExit("request_password.py: libcrypto failed a block")
        return out.raw[:BLOCK]

    def __del__(self):
        if getattr(self, "_ctx", None):
            self._lib.EVP_CIPHER_CTX_free(self._ctx)


def protect(plaintext: bytes, passphrase: bytes) -> bytes:
    data = bytearray(plaintext)
    enc = _Aes256Ecb(make_key(passphrase), encrypt=True)
    for p in range(0, len(data) - BLOCK + 1):
        data[p:p + BLOCK] = enc.block(bytes(data[p:p + BLOCK]))
    return bytes(data)


def unprotect(ciphertext: bytes, passphrase: bytes) -> bytes:
    data = bytearray(ciphertext)
    dec = _Aes256Ecb(make_key(passphrase), encrypt=False)
    for p in range(len(data) - BLOCK, -1, -1):
        data[p:p + BLOCK] = dec.block(bytes(data[p:p + BLOCK]))
    return bytes(data)


def signed_byte(c: int) -> int:
    return c - 256 if c >= 128 else c


def date_token(dates) -> int:
    """dates: each request's FromDate as the file's bytes."""
    value = 0
    for text in dates:
        per = 0
        for c in text:
            per ^= signed_byte(c)
        value ^= per
    return value


def encode(plaintext: bytes, passphrase: bytes, padding: bool = True) -> str:
    text = base64.b64encode(protect(plaintext, passphrase)).decode("ascii")
    return text if padding else text.rstrip("=")


def main(argv) -> int:
    ap = tool_usage.Parser(description=__doc__)
    ap.add_argument("--passphrase", default=DEFAULT_PASSPHRASE)
    ap.add_argument("--no-padding", action="store_true")
    ap.add_argument("--plaintext")
    ap.add_argument("--password")
    ap.add_argument("--device")
    ap.add_argument("--serial")
    ap.add_argument("--types", default="")
    ap.add_argument("--dates", default="")
    ap.add_argument("--count")
    ap.add_argument("--decrypt")
    ap.add_argument("--encoding", default="latin-1")
    a = ap.parse_args(argv)
    try:
        codecs.lookup(a.encoding)
    except LookupError:
        ap.error("--encoding %s: no such encoding (latin-1, utf-8, cp1252, ...)" % a.encoding)

    def encoded(text, what, secret=False):
        try:
            return text.encode(a.encoding)
        except UnicodeEncodeError as e:
            if secret:
                ap.error("%s has a character that %s cannot write (--encoding utf-8?)" % (what, a.encoding))
            ap.error("%s %r has %r, which %s cannot write (--encoding utf-8?)"
                     % (what, text, text[e.start:e.end], a.encoding))

    passphrase = encoded(a.passphrase, "--passphrase", secret=True)
    if a.decrypt is not None:
        raw = base64.b64decode(a.decrypt + "=" * (-len(a.decrypt) % 4))
        sys.stdout.write(unprotect(raw, passphrase).decode(a.encoding, "replace") + "\n")
        return 0
    if a.plaintext is not None:
        plaintext = encoded(a.plaintext, "--plaintext", secret=True)
    else:
        if a.password is None or a.device is None or a.serial is None:
            ap.error("--plaintext, or --password, --device and --serial")
        # The recorder's password has at most 8 characters; a longer one
        # would be protected and never match.
        if len(a.password) > MAX_PASSWORD:
            ap.error("--password has %d characters, at most %d" % (len(a.password), MAX_PASSWORD))
        if not a.serial.strip().isdigit() or not 1 <= int(a.serial) <= 65535:
            ap.error("--serial %s is no serial number (1 to 65535)" % a.serial)
        types = []
        for t in a.types.split(","):
            if not t.strip():
                continue
            if not t.strip().isdigit():
                ap.error("--types %s: %r is no request type (numbers separated by \",\")" % (a.types, t.strip()))
            types.append(int(t))
        if a.count is not None and not a.count.strip().isdigit():
            ap.error("--count %s is no number of requests" % a.count)
        xor = 0
        for t in types:
            xor ^= t
        count = a.count if a.count is not None else str(len(types))
        dates = [encoded(d, "--dates") for d in a.dates.split(",")] if a.dates else []
        tokens = [encoded(a.password, "--password", secret=True), encoded(a.device, "--device"),
                  encoded(a.serial, "--serial"), encoded(count, "--count"), str(xor).encode("ascii"),
                  str(date_token(dates)).encode("ascii")]
        plaintext = b";".join(tokens)
    if len(plaintext) < BLOCK:
        # The protection works on 16-byte windows: a shorter text has none.
        sys.stderr.write("request_password.py: the plaintext has %d bytes, fewer than %d: it is not encrypted, "
                         "and the password stands in the request file in clear (base64 only)\n"
                         % (len(plaintext), BLOCK))
    sys.stdout.write(encode(plaintext, passphrase, not a.no_padding) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(tool_usage.run(main, sys.argv[1:]))
