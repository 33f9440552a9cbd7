#!/usr/bin/python3
"""A simulated MMS server for tests, written from the protocol grammar.

Layers: TPKT/COTP class 0 (CR/CC, DT with EOT), ISO 8327 session (CONNECT/
ACCEPT, GIVE TOKENS + DATA TRANSFER, FINISH/DISCONNECT, ABORT), ISO 8823
presentation (CP/CPA with BER, fully encoded user data), ACSE (AARQ/AARE,
RLRQ/RLRE, password authentication 2.2.3.1) and MMS (initiate, conclude,
status, identify, getNameList and getCapabilityList with more-follows paging,
read of variables or of a named list, write, the variable, list and domain
attribute services, define and delete of named lists, and the file services
open, read, close, delete and directory).  Unknown objects are answered with
a confirmed error (getNameList of a domain the server lacks: definition,
object-undefined), unknown services with a reject.

Usage: sim_mms_server.py --log FILE [--login USER:PASSWORD] [--page N]
                         [--variables N] [--connections N] [--report]
                         [--reject SERVICE]
Prints "READY <port>" once listening on 127.0.0.1.  Each decoded request is
logged as one JSON line.  With --report an unconfirmed information report
(the named list "RPT" with a report identifier and a value) goes before
each confirmed response.  --reject answers the service (identify, names,
read, write or status) with a reject as if the server lacked it.
"""
import json
import socket
import struct
import sys

# ---------------------------------------------------------------- BER


def length(n):
    if n < 128:
        return bytes([n])
    if n < 256:
        return bytes([0x81, n])
    return bytes([0x82, n >> 8, n & 0xFF])


def tlv(tag, content):
    if not isinstance(tag, bytes):
        tag = tag.to_bytes(2 if tag > 0xFF else 1, "big")
    return tag + length(len(content)) + content


def integer(v):
    n = 1
    while True:
        try:
            return v.to_bytes(n, "big", signed=True)
        except OverflowError:
            n += 1


def parse(data):
    """A list of (tag, content) of the elements in data."""
    out, i = [], 0
    while i < len(data):
        t = data[i]
        i += 1
        tag = bytes([t])
        if t & 0x1F == 0x1F:
            while True:
                tag += bytes([data[i]])
                i += 1
                if not data[i - 1] & 0x80:
                    break
        n = data[i]
        i += 1
        if n & 0x80:
            k = n & 0x7F
            n = int.from_bytes(data[i:i + k], "big")
            i += k
        if i + n > len(data):
            raise ValueError("element beyond its enclosure")
        out.append((tag, data[i:i + n]))
        i += n
    return out


def find(elements, tag):
    for t, c in elements:
        if t == bytes([tag]) if isinstance(tag, int) else t == tag:
            return c
    return None


def oid_bytes(arcs):
    out = b""
    for a in [arcs[0] * 40 + arcs[1]] + arcs[2:]:
        chunk = [a & 0x7F]
        a >>= 7
        while a:
            chunk.insert(0, 0x80 | (a & 0x7F))
            a >>= 7
        out += bytes(chunk)
    return out


OID_BER = oid_bytes([2, 1, 1])
OID_MMS = oid_bytes([1, 0, 9506, 2, 1])
OID_ACSE = oid_bytes([2, 2, 1, 0, 1])
OID_PASSWORD = oid_bytes([2, 2, 3, 1])

# ---------------------------------------------------------------- session


def spdu(si, params):
    return bytes([si]) + (bytes([len(params)]) if len(params) < 255
                          else b"\xff" + struct.pack(">H", len(params))) + params


def session_params(data):
    out, i = [], 0
    while i < len(data):
        code = data[i]
        n = data[i + 1]
        i += 2
        if n == 0xFF:
            n = struct.unpack(">H", data[i:i + 2])[0]
            i += 2
        out.append((code, data[i:i + n]))
        i += n
    return out


def split_spdu(data):
    si = data[0]
    n = data[1]
    i = 2
    if n == 0xFF:
        n = struct.unpack(">H", data[2:4])[0]
        i = 4
    return si, data[i:i + n], data[i + n:]


# ---------------------------------------------------------------- data model


class Model:
    def __init__(self, variables):
        self.domains = {"X1ORV": {}, "X1SORV1": {}}
        d = self.domains["X1ORV"]
        for k in range(variables):
            d["V%03d" % k] = tlv(0x85, integer(k))
        d["Str"] = tlv(0x8A, b"hello kite")
        d["Flt"] = tlv(0x87, b"\x08" + struct.pack(">f", 1.5))
        d["Sct"] = tlv(0xA2, tlv(0x85, integer(7)) + tlv(0x8A, b"ab") + tlv(0x83, b"\x01"))
        d["Num"] = tlv(0x85, integer(-42))
        # A status as a recorder's data object holds it, in a domain of its
        # own: value, quality (13 bits: questionable, old data) and UTC time
        # (2025-12-06 05:46:40.5, accuracy 10 bits), alone and as one
        # structure.
        st = self.domains["X1SORV2"] = {}
        st["HltV"] = tlv(0x85, integer(1))
        st["HltQ"] = tlv(0x84, b"\x03\xc0\x20")
        st["HltT"] = tlv(0x91, struct.pack(">I", 1765000000) + b"\x80\x00\x00\x0a")
        st["Hlt"] = tlv(0xA2, st["HltV"] + st["HltQ"] + st["HltT"])
        self.domains["X1SORV1"]["Only"] = tlv(0x86, integer(5))
        # Named variable lists: (domain, name) -> members of the domain.
        self.lists = {("X1ORV", "Pair"): ["Str", "Num"]}
        self.capabilities = ["cap-a", "cap-b", "cap-c"]
        # Files: name -> (contents, last-modified GeneralizedTime or None).
        self.files = {"rec/one.cfg": (bytes(range(256)) * 2, b"20240102030405.000Z"),
                      "rec/two.dat": (b"xyz", None)}
        self.open_files = {}


def type_description(value):
    """The TypeDescription of a stored Data element."""
    tag, content = parse(value)[0]
    if tag == b"\x85":
        return tlv(0x85, b"\x20")
    if tag == b"\x86":
        return tlv(0x86, b"\x20")
    if tag == b"\x87":
        return tlv(0xA7, tlv(0x02, b"\x20") + tlv(0x02, b"\x08"))
    if tag == b"\x8a":
        return tlv(0x8A, integer(255))
    if tag == b"\x83":
        return tlv(0x83, b"")
    return tlv(0xA2, tlv(0xA1, b"".join(tlv(0x30, tlv(0xA1, type_description(tlv(t, c))))
                                        for t, c in parse(content))))


def object_name(element):
    """(domain, item) of an ObjectName element given as (tag, content)."""
    tag, content = element
    if tag == b"\xa1":
        dom, item = (c.decode() for t, c in parse(content))
        return dom, item
    return "", content.decode()


def service_error(invoke, error_class, code):
    """A confirmed error: [2] { [0] invoke id, [2] ServiceError }."""
    return tlv(0xA2, tlv(0x80, invoke) + tlv(0xA2, tlv(0xA0, tlv(0x80 | error_class, integer(code)))))


class Server:
    def __init__(self, log, login, page, model):
        self.log = log
        self.login = login
        self.page = page
        self.model = model
        self.report = False
        self.rejected = set()

    def note(self, **kw):
        self.log.write(json.dumps(kw) + "\n")
        self.log.flush()

    # ---- transport
    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            c = self.sock.recv(n - len(data))
            if not c:
                raise EOFError()
            data += c
        return data

    def recv_tpdu(self):
        head = self.recv_exact(4)
        if head[0] != 3:
            raise ValueError("TPKT version")
        body = self.recv_exact(struct.unpack(">H", head[2:4])[0] - 4)
        return body

    def recv_tsdu(self):
        data = b""
        while True:
            tpdu = self.recv_tpdu()
            code = tpdu[1] & 0xF0
            if code == 0xF0:
                data += tpdu[tpdu[0] + 1:]
                if tpdu[2] & 0x80:
                    return data
            elif code == 0x80:  # DR
                raise EOFError()
            else:
                raise ValueError("unexpected TPDU %02x" % tpdu[1])

    def send_tsdu(self, data):
        chunk = 1021
        for off in range(0, max(len(data), 1), chunk):
            part = data[off:off + chunk]
            eot = 0x80 if off + chunk >= len(data) else 0
            tpdu = bytes([2, 0xF0, eot]) + part
            self.sock.sendall(struct.pack(">BBH", 3, 0, len(tpdu) + 4) + tpdu)

    def accept_transport(self):
        cr = self.recv_tpdu()
        if cr[1] & 0xF0 != 0xE0:
            raise ValueError("no CR")
        src = cr[4:6]
        cc = bytes([0xD0]) + src + b"\x00\x07\x00" + b"\xc0\x01\x0a"
        cc = bytes([len(cc)]) + cc
        self.sock.sendall(struct.pack(">BBH", 3, 0, len(cc) + 4) + cc)

    # ---- presentation user data
    @staticmethod
    def user_data(ctx, pdu):
        return tlv(0x61, tlv(0x30, tlv(0x02, bytes([ctx])) + tlv(0xA0, pdu)))

    @staticmethod
    def pdv(user_data):
        if user_data[:1] != b"\x61":  # the contents of the fully encoded data
            user_data = tlv(0x61, user_data)
        for t, c in parse(user_data):
            if t == b"\x61":
                for t2, c2 in parse(c):
                    els = parse(c2)
                    return find(els, 0x02)[0], find(els, 0xA0)
        raise ValueError("no fully encoded data")

    def data_transfer(self, pdu):
        return b"\x01\x00\x01\x00" + self.user_data(3, pdu)

    # ---- association
    def connect(self, tsdu):
        si, params, _ = split_spdu(tsdu)
        if si != 0x0D:
            raise ValueError("no CONNECT")
        cp = dict(session_params(params))[0xC1]
        cpt = parse(cp)[0][1]
        normal = find(parse(cpt), 0xA2)
        defs = parse(find(parse(normal), 0xA4))
        results = b""
        for _, d in defs:
            els = parse(d)
            transfer = [c for t, c in parse(find(els, 0x30))]
            ok = OID_BER in transfer and find(els, 0x06) in (OID_MMS, OID_ACSE)
            results += tlv(0x30, tlv(0x80, b"\x00") + tlv(0x81, OID_BER) if ok
                           else tlv(0x80, b"\x02") + tlv(0x82, b"\x02"))
        ctx, aarq = self.pdv(find(parse(normal), 0x61))
        aarq_els = parse(parse(aarq)[0][1])
        mech = find(aarq_els, 0x8B)
        auth = find(aarq_els, 0xAC)
        value = find(parse(auth), 0x80).decode() if auth else None
        ext = parse(find(aarq_els, 0xBE))[0][1]
        initiate = find(parse(ext), 0xA0)
        init_els = parse(parse(initiate)[0][1])
        self.note(ev="associate", mechanism=mech.hex() if mech else None,
                  authenticated=value == self.login,
                  localDetail=int.from_bytes(find(init_els, 0x80), "big"))
        # A refusal that the server chose (result, diagnostic of the
        # service user), else the login's: rejected-permanent with
        # authentication-required (no password) or authentication-failure.
        refusal = getattr(self, "refusal", None)
        if refusal is None and self.login is not None and mech != OID_PASSWORD:
            refusal = (1, 14)
        elif refusal is None and self.login is not None and value != self.login:
            refusal = (1, 13)
        if refusal is not None:
            aare = tlv(0x61, tlv(0xA1, tlv(0x06, oid_bytes([1, 0, 9506, 2, 3])))
                       + tlv(0xA2, tlv(0x02, bytes([refusal[0]])))
                       + tlv(0xA3, tlv(0xA1, tlv(0x02, bytes([refusal[1]])))))
        else:
            detail = tlv(0x80, b"\x01") + tlv(0x81, b"\x05\xf1\x00") + \
                tlv(0x82, b"\x03\xee\x1c\x00\x00\x04\x08\x00\x00\x01\x00\x00")
            resp = tlv(0xA9, tlv(0x80, integer(min(4096, int.from_bytes(find(init_els, 0x80), "big"))))
                       + tlv(0x81, b"\x04") + tlv(0x82, b"\x04") + tlv(0x83, b"\x04")
                       + tlv(0xA4, detail))
            aare = tlv(0x61, tlv(0xA1, tlv(0x06, oid_bytes([1, 0, 9506, 2, 3])))
                       + tlv(0xA2, tlv(0x02, b"\x00"))
                       + tlv(0xA3, tlv(0xA1, tlv(0x02, b"\x00")))
                       + tlv(0xBE, tlv(0x28, tlv(0x06, OID_BER) + tlv(0x02, b"\x03") + tlv(0xA0, resp))))
        cpa = tlv(0x31, tlv(0xA0, tlv(0x80, b"\x01"))
                  + tlv(0xA2, tlv(0x83, b"\x00\x01") + tlv(0xA5, results) + self.user_data(1, aare)))
        accept = spdu(0x0E, bytes([0x05, 6, 0x13, 1, 0, 0x16, 1, 2]) + bytes([0x14, 2, 0, 2])
                      + bytes([0x34, 2, 0, 1]) + bytes([0xC1]) +
                      (bytes([len(cpa)]) if len(cpa) < 255 else b"\xff" + struct.pack(">H", len(cpa))) + cpa)
        self.send_tsdu(accept)
        return refusal is None

    # ---- services
    def names(self, req, invoke):
        els = parse(req)
        cls = int.from_bytes(find(parse(find(els, 0xA0)), 0x80), "big")
        scope = parse(find(els, 0xA1))[0]
        after = find(els, 0x82)
        after = after.decode() if after else None
        if cls == 9:
            names = sorted(self.model.domains)
        elif scope[0] == b"\x81" and scope[1].decode() in self.model.domains:
            names = sorted(self.model.domains[scope[1].decode()])
        else:
            names = []
        self.note(ev="names", objectClass=cls, scope=scope[0].hex(), domain=scope[1].decode(errors="replace"),
                  after=after)
        if cls != 9 and scope[0] == b"\x81" and scope[1].decode(errors="replace") not in self.model.domains:
            return service_error(invoke, 2, 1)
        if after is not None:
            names = [n for n in names if n > after]
        chunk = names[:self.page]
        more = len(names) > self.page
        body = tlv(0xA0, b"".join(tlv(0x1A, n.encode()) for n in chunk))
        body += tlv(0x81, b"\xff" if more else b"\x00")
        return tlv(0xA1, body)

    def variables(self, vdesc):
        out = []
        lst = find(parse(vdesc), 0xA0)
        for _, v in parse(lst):
            name = parse(find(parse(v), 0xA0))[0]
            if name[0] == b"\xa1":
                dom, item = (c.decode() for t, c in parse(name[1]))
            else:
                dom, item = "", name[1].decode()
            out.append((dom, item))
        return out

    def read(self, req):
        els = parse(req)
        with_result = (find(els, 0x80) or b"\x00") != b"\x00"
        access = find(els, 0xA1)
        if parse(access)[0][0] == b"\xa1":
            # variableListName [1] ObjectName: the members of a named list
            dom, lst = object_name(parse(parse(access)[0][1])[0])
            self.note(ev="read-list", list="%s/%s" % (dom, lst), withResult=with_result)
            items = [(dom, m) for m in self.model.lists.get((dom, lst), [])]
        else:
            items = self.variables(access)
            self.note(ev="read", items=["%s/%s" % i for i in items])
        results = b""
        for dom, item in items:
            value = self.model.domains.get(dom, {}).get(item)
            results += value if value is not None else tlv(0x80, b"\x0a")
        echo = tlv(0xA0, access) if with_result else b""
        return tlv(0xA4, echo + tlv(0xA1, results))

    def write(self, req):
        els = parse(req)
        if els[0][0] == b"\xa1":
            # variableListName [1] ObjectName: the members of a named list
            name = parse(els[0][1])[0]
            if name[0] != b"\xa1":
                raise ValueError("write: list name not domain-specific")
            dom, lst = (c.decode() for t, c in parse(name[1]))
            self.note(ev="write-list", list="%s/%s" % (dom, lst))
            items = [(dom, m) for m in self.model.lists.get((dom, lst), [])]
        else:
            items = self.variables(tlv(0xA0, els[0][1]))
        data = [tlv(t, c) for t, c in parse(els[1][1])]
        results = b""
        for (dom, item), d in zip(items, data):
            known = item in self.model.domains.get(dom, {})
            self.note(ev="write", item="%s/%s" % (dom, item), data=d.hex(), known=known)
            if known:
                self.model.domains[dom][item] = d
                results += tlv(0x81, b"")
            else:
                results += tlv(0x80, b"\x0a")
        if len(items) != len(data):
            raise ValueError("write: list lengths differ")
        return tlv(0xA5, results)

    def status(self, req):
        self.note(ev="status", extended=req.hex())
        return tlv(0xA0, tlv(0x80, integer(0)) + tlv(0x81, integer(1)))

    def capabilities(self, req):
        after = find(parse(req), 0x1A) if req else None
        after = after.decode() if after else None
        self.note(ev="capabilities", after=after)
        caps = self.model.capabilities
        if after is not None:
            caps = [c for c in caps if c > after]
        chunk = caps[:self.page]
        body = tlv(0xA0, b"".join(tlv(0x1A, c.encode()) for c in chunk))
        body += tlv(0x81, b"\xff" if len(caps) > self.page else b"\x00")
        return tlv(0xBF47, body)

    def variable_attributes(self, req, invoke):
        dom, item = object_name(parse(find(parse(req), 0xA0))[0])
        self.note(ev="variable-attributes", name="%s/%s" % (dom, item))
        value = self.model.domains.get(dom, {}).get(item)
        if value is None:
            return service_error(invoke, 7, 2)
        return tlv(0xA6, tlv(0x80, b"\x00") + tlv(0xA2, type_description(value)))

    def list_attributes(self, req, invoke):
        dom, name = object_name(parse(req)[0])
        self.note(ev="list-attributes", name="%s/%s" % (dom, name))
        members = self.model.lists.get((dom, name))
        if members is None:
            return service_error(invoke, 7, 2)
        variables = b"".join(tlv(0x30, tlv(0xA0, tlv(0xA1, tlv(0x1A, dom.encode()) + tlv(0x1A, m.encode()))))
                             for m in members)
        deletable = b"\x00" if name == "Pair" else b"\xff"
        return tlv(0xAC, tlv(0x80, deletable) + tlv(0xA1, variables))

    def domain_attributes(self, req, invoke):
        dom = req.decode()
        self.note(ev="domain-attributes", domain=dom)
        if dom not in self.model.domains:
            return service_error(invoke, 7, 2)
        body = tlv(0xA0, tlv(0x1A, b"cap-a")) + tlv(0x81, integer(2)) + tlv(0x82, b"\x00") + \
            tlv(0x83, b"\xff") + tlv(0xA4, b"") + tlv(0x85, integer(0))
        return tlv(0xBF25, body)

    def define_list(self, req, invoke):
        els = parse(req)
        dom, name = object_name(els[0])
        members = self.variables(tlv(0xA0, find(els, 0xA0)))
        self.note(ev="define-list", name="%s/%s" % (dom, name), members=["%s/%s" % m for m in members])
        if (dom, name) in self.model.lists:
            return service_error(invoke, 2, 5)  # definition: object-exists
        self.model.lists[(dom, name)] = [m for _, m in members]
        return tlv(0x8B, b"")

    def delete_list(self, req, invoke):
        els = parse(req)
        scope = int.from_bytes(find(els, 0x80) or b"\x00", "big")
        names = [object_name(e) for e in parse(find(els, 0xA1) or b"")]
        self.note(ev="delete-list", scope=scope, names=["%s/%s" % n for n in names])
        matched = [n for n in names if n in self.model.lists]
        for n in matched:
            del self.model.lists[n]
        return tlv(0xAD, tlv(0x80, integer(len(names))) + tlv(0x81, integer(len(matched))))

    def file_open(self, req, invoke):
        els = parse(req)
        name = find(parse(find(els, 0xA0)), 0x19).decode()
        position = int.from_bytes(find(els, 0x81) or b"\x00", "big")
        self.note(ev="file-open", name=name, position=position)
        if name not in self.model.files:
            return service_error(invoke, 11, 7)  # file: file-non-existent
        data, modified = self.model.files[name]
        frsm = 7 + len(self.model.open_files)
        self.model.open_files[frsm] = [data, position]
        attributes = tlv(0x80, integer(len(data)))
        if modified is not None:
            attributes += tlv(0x81, modified)
        return tlv(0xBF48, tlv(0x80, integer(frsm)) + tlv(0xA1, attributes))

    def file_read(self, req, invoke):
        frsm = int.from_bytes(req, "big", signed=True)
        self.note(ev="file-read", frsm=frsm)
        if frsm not in self.model.open_files:
            return service_error(invoke, 11, 0)  # file: other (no such FRSM)
        data, position = self.model.open_files[frsm]
        chunk = data[position:position + 200]
        self.model.open_files[frsm][1] = position + len(chunk)
        body = tlv(0x80, chunk)
        if position + len(chunk) >= len(data):
            body += tlv(0x81, b"\x00")
        return tlv(0xBF49, body)

    def file_close(self, req, invoke):
        frsm = int.from_bytes(req, "big", signed=True)
        self.note(ev="file-close", frsm=frsm)
        if self.model.open_files.pop(frsm, None) is None:
            return service_error(invoke, 11, 0)
        return tlv(b"\x9f\x4a", b"")

    def file_delete(self, req, invoke):
        name = find(parse(req), 0x19).decode()
        self.note(ev="file-delete", name=name)
        if self.model.files.pop(name, None) is None:
            return service_error(invoke, 11, 7)
        return tlv(b"\x9f\x4c", b"")

    def file_directory(self, req, invoke):
        els = parse(req)
        pattern = find(els, 0xA0)
        pattern = find(parse(pattern), 0x19).decode() if pattern else ""
        after = find(els, 0xA1)
        after = find(parse(after), 0x19).decode() if after else None
        self.note(ev="file-directory", pattern=pattern, after=after)
        names = sorted(n for n in self.model.files if n.startswith(pattern))
        if after is not None:
            names = [n for n in names if n > after]
        chunk = names[:self.page]
        entries = b""
        for n in chunk:
            data, modified = self.model.files[n]
            attributes = tlv(0x80, integer(len(data))) + (tlv(0x81, modified) if modified else b"")
            entries += tlv(0x30, tlv(0xA0, tlv(0x19, n.encode())) + tlv(0xA1, attributes))
        body = tlv(0xA0, tlv(0x30, entries))  # [0] EXPLICIT SEQUENCE OF DirectoryEntry
        if len(names) > self.page:  # more-follows defaults to FALSE here
            body += tlv(0x81, b"\xff")
        return tlv(0xBF4D, body)

    def information_report(self):
        """unconfirmed-PDU [3] { informationReport [0] { variableListName [1]
        vmd-specific "RPT", listOfAccessResult [0] { RptID, a float } } }."""
        results = tlv(0x8A, b"rpt01") + tlv(0x87, b"\x08" + struct.pack(">f", 49.98))
        return tlv(0xA3, tlv(0xA0, tlv(0xA1, tlv(0x80, b"RPT")) + tlv(0xA0, results)))

    def mms(self, pdu):
        tag, content = parse(pdu)[0]
        if tag == b"\xa0":
            els = parse(content)
            invoke = els[0][1]
            stag, sbody = els[1]
            handlers = {b"\xa4": self.read, b"\xa5": self.write, b"\x80": self.status,
                        b"\xbf\x47": self.capabilities}
            # Services that may answer with a confirmed error.
            checked = {b"\xa1": self.names, b"\xa6": self.variable_attributes, b"\xac": self.list_attributes,
                       b"\x9f\x25": self.domain_attributes, b"\xab": self.define_list,
                       b"\xad": self.delete_list, b"\xbf\x48": self.file_open, b"\x9f\x49": self.file_read,
                       b"\x9f\x4a": self.file_close, b"\xbf\x4c": self.file_delete,
                       b"\xbf\x4d": self.file_directory}
            if stag in self.rejected:
                self.note(ev="reject", service=stag.hex(), body=sbody.hex())
                return tlv(0xA4, tlv(0x80, invoke) + tlv(0x81, b"\x01"))
            if stag == b"\x82":
                self.note(ev="identify")
                resp = tlv(0xA2, tlv(0x80, b"sim") + tlv(0x81, b"kite") + tlv(0x82, b"1"))
            elif stag in handlers:
                resp = handlers[stag](sbody)
            elif stag in checked:
                answer = checked[stag](sbody, invoke)
                if answer[:1] == b"\xa2":
                    return answer
                resp = answer
            else:
                self.note(ev="reject", service=stag.hex(), body=sbody.hex())
                return tlv(0xA4, tlv(0x80, invoke) + tlv(0x81, b"\x01"))
            return tlv(0xA1, tlv(0x02, invoke) + resp)
        if tag == b"\x8b":
            self.note(ev="conclude")
            return tlv(0x8C, b"")
        self.note(ev="mms", tag=tag.hex())
        return None

    def serve(self):
        self.accept_transport()
        if not self.connect(self.recv_tsdu()):
            self.note(ev="refused")
            self.expect_close()
            return
        while True:
            try:
                tsdu = self.recv_tsdu()
            except EOFError:
                self.note(ev="closed")
                return
            si, params, rest = split_spdu(tsdu)
            if si == 0x01:  # GIVE TOKENS, DATA TRANSFER
                _, _, rest = split_spdu(rest)
                ctx, pdu = self.pdv(rest)
                answer = self.mms(pdu)
                if answer and self.report and answer[:1] in (b"\xa1", b"\xa2"):
                    self.note(ev="report")
                    self.send_tsdu(self.data_transfer(self.information_report()))
                if answer:
                    self.send_tsdu(self.data_transfer(answer))
            elif si == 0x09:  # FINISH with RLRQ
                ctx, rlrq = self.pdv(dict(session_params(params))[0xC1])
                self.note(ev="release", rlrq=rlrq.hex())
                rlre = self.user_data(1, tlv(0x63, tlv(0x80, b"\x00")))
                self.send_tsdu(spdu(0x0A, bytes([0xC1, len(rlre)]) + rlre))
                self.expect_close()
                return
            elif si == 0x19:
                self.note(ev="abort")
                return
            else:
                self.note(ev="spdu", si=si)

    def expect_close(self, seconds=10):
        """Reads until the caller closes the connection (at most `seconds`
        of silence)."""
        self.sock.settimeout(seconds)
        try:
            while self.sock.recv(4096):
                pass
        except (OSError, socket.timeout):
            pass
        self.note(ev="closed")


def main(argv):
    def opt(name, default=None):
        return argv[argv.index(name) + 1] if name in argv else default
    log = open(opt("--log"), "w")
    login = opt("--login")
    server = Server(log, login, int(opt("--page", "40")), Model(int(opt("--variables", "150"))))
    server.report = "--report" in argv
    tags = {"identify": b"\x82", "names": b"\xa1", "read": b"\xa4", "write": b"\xa5", "status": b"\x80"}
    if opt("--reject") and opt("--reject") not in tags:
        print("sim_mms_server.py: unknown service %r for --reject (%s)" % (opt("--reject"), ", ".join(tags)),
              file=sys.stderr)
        return 2
    server.rejected = {tags[opt("--reject")]} if opt("--reject") else set()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(30)
    print("READY %d" % listener.getsockname()[1], flush=True)
    for _ in range(int(opt("--connections", "1"))):
        try:
            server.sock, _ = listener.accept()
        except socket.timeout:
            break
        server.sock.settimeout(20)
        try:
            server.serve()
        except Exception as e:  # a test reads the failure from the log
            server.note(ev="error", text=repr(e))
        server.sock.close()
    return 0


if __name__ == "__main__":
    import tool_usage

    tool_usage.check(sys.argv[1:], __doc__, 'usage: sim_mms_server.py --log FILE [--login USER:PASSWORD] [--page N] [--variables N] [--connections N] [--report] [--reject SERVICE]',
                     ('--log=', '--login=', '--page=', '--variables=', '--connections=', '--report', '--reject='), 2, None)
    sys.exit(tool_usage.run(main, sys.argv))
