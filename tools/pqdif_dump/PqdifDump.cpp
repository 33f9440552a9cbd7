// pqdif_dump FILE: reads a PQDIF file into the PQDIF element classes and
// prints its records as one line of JSON: offset, type, header fields and
// the body's elements with their values.  Faults found on the way (bad
// signature, links outside a body, a body that does not inflate, a wrong
// checksum, records after the last one) are listed under "errors"; the exit
// status is then 1.
#include "OrvCommon/PqdifIdentifiers.h"
#include "platform/pqdif/Pqdif.h"
#include "src/pqdif/Tpqdiflist.h"

#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace P = Mirel::PQDIFAPI;

namespace {

// Returns null for a type number it does not know. Collection relies on that null to refuse an
// element before it reads any value, so a type added here also needs its case in Value.
const char* PtypeName(int t)
{
    switch (t) {
    case 1: return "BOOLEAN1";
    case 2: return "BOOLEAN2";
    case 3: return "BOOLEAN4";
    case 10: return "CHAR1";
    case 11: return "CHAR2";
    case 20: return "INTEGER1";
    case 21: return "INTEGER2";
    case 22: return "INTEGER4";
    case 30: return "UNS_INTEGER1";
    case 31: return "UNS_INTEGER2";
    case 32: return "UNS_INTEGER4";
    case 40: return "REAL4";
    case 41: return "REAL8";
    case 42: return "COMPLEX8";
    case 43: return "COMPLEX16";
    case 50: return "TIMESTAMPPQDIF";
    case 60: return "GUID";
    default: return nullptr;
    }
}

// vsnprintf cuts the text at 511 characters, so this suits short pieces of known length. Text of
// open length, such as the file path or the body's JSON, is joined with + instead.
std::string Format(const char* f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

std::string Esc(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c <= 0x7E)
            out += static_cast<char>(c);
        else
            out += Format("\\u%04x", c);
    }
    return out + "\"";
}

// JSON has no token for NaN or the infinities, so these come out as quoted strings and a consumer
// must accept a string where it expects a number. The callers pass 9 digits for a float and 17 for
// a double, enough to read back the same value; 0.1 as a double prints as 0.10000000000000001.
std::string Float(double x, int digits)
{
    if (std::isnan(x))
        return "\"NaN\"";
    if (std::isinf(x))
        return x > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return Format("%.*g", digits, x);
}

// Copies the 16 bytes into a GUID first, since b may point anywhere in a buffer and need not be
// aligned. The first three fields are then printed as host integers, the last eight bytes in the
// order they are stored.
std::string GuidText(const uint8_t* b)
{
    GUID g;
    std::memcpy(&g, b, sizeof g);
    return Format("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
                  g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

std::string Name(const GUID& g)
{
    const char* n = PqdifIdentifierName(g, false);
    return n != nullptr ? n : GuidText(reinterpret_cast<const uint8_t*>(&g));
}

// memcpy reads from any alignment, which the offsets in a body do not guarantee. The value is
// taken in the host's byte order, and the caller must have checked that sizeof(T) bytes are there.
template <typename T>
T Get(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The caller guarantees that p holds a whole value of the type. Booleans print as numbers, complex
// values and timestamps as pairs; a timestamp is a 4-byte unsigned integer followed directly by a
// double at offset 4. The character types 10 and 11 have no case here and would give null, so Json
// handles them before it calls this.
std::string Value(int ptype, const uint8_t* p)
{
    switch (ptype) {
    case 1:
    case 20: return std::to_string(Get<int8_t>(p));
    case 30: return std::to_string(p[0]);
    case 2:
    case 21: return std::to_string(Get<int16_t>(p));
    case 31: return std::to_string(Get<uint16_t>(p));
    case 3:
    case 22: return std::to_string(Get<int32_t>(p));
    case 32: return std::to_string(Get<uint32_t>(p));
    case 40: return Float(Get<float>(p), 9);
    case 41: return Float(Get<double>(p), 17);
    case 42: return "[" + Float(Get<float>(p), 9) + "," + Float(Get<float>(p + 4), 9) + "]";
    case 43: return "[" + Float(Get<double>(p), 17) + "," + Float(Get<double>(p + 8), 17) + "]";
    case 50: return "[" + std::to_string(Get<uint32_t>(p)) + "," + Float(Get<double>(p + 4), 17) + "]";
    case 60: return "\"" + GuidText(p) + "\"";
    default: return "null";
    }
}

// Collection builds the element tree and notes faults without stopping the run; Json prints the
// tree afterwards. The two share m_Bad, so Json must be called on the same reader that read the
// tree.
class TReader {
public:
    std::vector<std::string> errors;

    void Err(const std::string& e) { errors.push_back(e); }

    // Reads the collection at offset into c.
    void Collection(const std::vector<uint8_t>& body, int64_t at, const std::string& where, int depth,
                    std::set<int64_t>& seen, CPQDIF_E_Collection* c)
    {
        // Bounds the recursion, and with it the stack a crafted or damaged chain of links can use.
        // The top collection has depth 0, so depth 64 is still read and 65 is refused.
        if (depth > 64) {
            Err(where + ": collections nested too deep");
            return;
        }
        // Stops links that lead back to a collection already entered, which would otherwise
        // recurse. The set covers the whole body, so two parents that share one collection are
        // reported as well, and the second one shows it empty.
        if (seen.count(at)) {
            Err(Format("%s: collection at %lld reached twice", where.c_str(), static_cast<long long>(at)));
            return;
        }
        seen.insert(at);
        int64_t len = static_cast<int64_t>(body.size());
        if (at < 0 || at + 4 > len) {
            Err(Format("%s: collection at %lld outside the body", where.c_str(), static_cast<long long>(at)));
            return;
        }
        int32_t count = Get<int32_t>(&body[static_cast<size_t>(at)]);
        // The sum is done in 64 bits, so a huge count cannot wrap past the check. With a body of
        // 60 bytes and the collection at 0, a count of 2 needs 4 + 56 = 60 bytes and fits; a count
        // of 3 needs 88 and is refused whole.
        if (count < 0 || at + 4 + 28LL * count > len) {
            Err(Format("%s: collection at %lld: %d elements do not fit", where.c_str(),
                       static_cast<long long>(at), count));
            return;
        }
        for (int32_t i = 0; i < count; ++i) {
            // Each entry takes 28 bytes: the tag at 0, element type, physical type and embedded
            // flag at 16 to 18, link at 20 and size at 24. Links count from the start of the body,
            // not from this collection.
            const uint8_t* h = &body[static_cast<size_t>(at + 4 + 28LL * i)];
            GUID tag = Get<GUID>(h);
            int etype = h[16], ptype = h[17], embedded = h[18];
            int32_t link = Get<int32_t>(h + 20), size = Get<int32_t>(h + 24);
            std::string here = where + "/" + Name(tag);
            if (etype == 1) {
                auto* sub = new CPQDIF_E_Collection(tag);
                // Added before it is read, so a subcollection that the recursion refuses still
                // shows in the output, with no elements.
                c->Add(sub);
                Collection(body, link, here, depth + 1, seen, sub);
                continue;
            }
            int vsize = P::PhysicalTypeSize(static_cast<uint8_t>(ptype));
            if (PtypeName(ptype) == nullptr || vsize == 0) {
                Err(Format("%s: unknown physical type %d", here.c_str(), ptype));
                m_Unknown.insert(c->GetCount());
                // A placeholder without data keeps the element in the output. Its entry in m_Bad
                // makes Json print the tag and the type number but no value.
                c->Add(new CPQDIF_E_Scalar(tag, static_cast<uint8_t>(ptype), nullptr));
                m_Bad.insert(c->GetElement(c->GetCount() - 1));
                continue;
            }
            if (etype == 2) {
                const uint8_t* raw = nullptr;
                // An embedded value lies in the entry itself, over the 8 bytes that otherwise hold
                // link and size. A REAL8 fits there; a 16-byte GUID does not.
                if (embedded) {
                    if (vsize > 8)
                        Err(Format("%s: a %d-byte scalar cannot be embedded", here.c_str(), vsize));
                    else
                        raw = h + 20;
                } else if (link < 0 || size < vsize || static_cast<int64_t>(link) + size > len) {
                    Err(Format("%s: scalar link %d size %d outside the body", here.c_str(), link, size));
                } else {
                    // The stored size may be larger than the type needs, but not smaller, so a
                    // whole value can be read from here.
                    raw = &body[static_cast<size_t>(link)];
                }
                auto* s = new CPQDIF_E_Scalar(tag, static_cast<uint8_t>(ptype), raw);
                c->Add(s);
                if (raw == nullptr)
                    m_Bad.insert(s);
            } else {
                auto* v = new CPQDIF_E_Vector(tag, static_cast<uint8_t>(ptype));
                c->Add(v);
                if (embedded) {
                    Err(here + ": embedded vector");
                    m_Bad.insert(v);
                } else if (link < 0 || static_cast<int64_t>(link) + 4 > len || size < 4 ||
                           static_cast<int64_t>(link) + size > len) {
                    Err(Format("%s: vector link %d size %d outside the body", here.c_str(), link, size));
                    m_Bad.insert(v);
                } else {
                    // The vector's data begins with its own 4-byte count, and the values follow.
                    // For REAL8 and a size of 28, a count of 3 needs 4 + 24 = 28 bytes and fits,
                    // while 4 needs 36 and is refused. Spare bytes after the values are accepted.
                    int32_t n = Get<int32_t>(&body[static_cast<size_t>(link)]);
                    if (n < 0 || 4 + static_cast<int64_t>(n) * vsize > size) {
                        Err(Format("%s: %d values do not fit in %d bytes", here.c_str(), n, size));
                        m_Bad.insert(v);
                    } else {
                        v->SetRaw(&body[static_cast<size_t>(link) + 4], n);
                    }
                }
            }
        }
    }

    // Recurses over the tree that Collection built, so its depth is bounded by the limit there.
    std::string Json(const CPQDIF_Element* e) const
    {
        std::string out = "{\"tag\":" + Esc(Name(e->GetTag())) + ",\"type\":";
        int etype = e->GetElementType();
        out += etype == 1 ? "\"collection\"" : etype == 2 ? "\"scalar\"" : "\"vector\"";
        if (etype == 1) {
            const auto* c = static_cast<const CPQDIF_E_Collection*>(e);
            out += ",\"elements\":[";
            for (size_t i = 0; i < c->GetCount(); ++i)
                out += (i ? "," : "") + Json(c->GetElement(i));
            return out + "]}";
        }
        int ptype = e->GetPhysicalType();
        const char* pname = PtypeName(ptype);
        out += ",\"ptype\":" + (pname ? Esc(pname) : Esc(std::to_string(ptype)));
        // There is no value to print for these, and the raw data must not be touched; the missing
        // "value" key tells the consumer so.
        if (m_Bad.count(e))
            return out + "}";
        if (etype == 2) {
            const auto* s = static_cast<const CPQDIF_E_Scalar*>(e);
            if (ptype == 10 || ptype == 11) {
                // The bytes are escaped one by one, so a CHAR2 scalar shows as its two bytes, not
                // as one character.
                out += ",\"value\":" + Esc(std::string(reinterpret_cast<const char*>(s->GetRaw()),
                                                       static_cast<size_t>(P::PhysicalTypeSize(ptype))));
            } else {
                out += ",\"value\":" + Value(ptype, s->GetRaw());
            }
            if (ptype == 60) {
                const char* n = PqdifIdentifierName(s->GetValueGUID(), false);
                if (n != nullptr)
                    out += ",\"name\":" + Esc(n);
            }
            return out + "}";
        }
        const auto* v = static_cast<const CPQDIF_E_Vector*>(e);
        int32_t n = v->GetCount();
        out += ",\"count\":" + std::to_string(n);
        const std::vector<uint8_t>& raw = v->GetRaw();
        if (ptype == 10) {
            std::string s(raw.begin(), raw.end());
            out += ",\"text\":" + Esc(s.substr(0, s.find('\0'))) + ",\"value\":" + Esc(s);
        } else {
            int size = P::PhysicalTypeSize(static_cast<uint8_t>(ptype));
            out += ",\"value\":[";
            for (int32_t i = 0; i < n; ++i) {
                const uint8_t* p = raw.data() + static_cast<size_t>(i) * static_cast<size_t>(size);
                // CHAR2 values are printed as 16-bit numbers, since Value has no case for them.
                out += (i ? "," : "") + (ptype == 11 ? std::to_string(Get<uint16_t>(p)) : Value(ptype, p));
            }
            out += "]";
        }
        return out + "}";
    }

private:
    std::set<size_t> m_Unknown;
    // Elements whose value could not be read, known by address. The addresses must stay in use
    // while the reader lives, or a later element could take one of them and lose its value in the
    // output.
    std::set<const CPQDIF_Element*> m_Bad;
};

// Returns true also for a stream that breaks off early: out then holds what could be inflated and
// complete is false. complete needs both the end of the stream and no input left over. On false,
// out may still hold part of the data, which the caller has to discard.
bool Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, bool& complete, std::string& error)
{
    z_stream z;
    // Zeroed allocator fields make zlib use its default ones, and they must be set before
    // inflateInit.
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    uint8_t buf[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        // Appended before rc is looked at, because the last call can deliver bytes together with
        // the end of the stream.
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
        if (rc == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    complete = rc == Z_STREAM_END && z.avail_in == 0;
    // Z_BUF_ERROR means that no progress was possible, here because the input ran out. Other
    // codes, such as a data error, count as failure.
    bool ok = rc == Z_STREAM_END || rc == Z_BUF_ERROR;
    if (!ok)
        error = z.msg != nullptr ? z.msg : "inflate failed";
    inflateEnd(&z);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "--help" || first == "-h")) {
        std::printf("usage: pqdif_dump FILE\n\n"
                    "Reads a PQDIF file into the PQDIF element classes and prints its records as\n"
                    "one line of JSON: offset, type, header fields and the body's elements with\n"
                    "their values.  Faults found on the way (bad signature, links outside a body\n"
                    "or the file, a body that does not inflate, a wrong checksum) are listed under\n"
                    "\"errors\".  Exit status: 0 read, 1 faults found, 2 not read.\n");
        return 0;
    }
    // A name that begins with a dash is taken for an option, so such a file has to be given as
    // ./-name. ToolUsageTest expects exactly one line with the word usage, and status 2.
    if (argc != 2 || first.compare(0, 1, "-") == 0) {
        std::fprintf(stderr, "pqdif_dump: %s; usage: pqdif_dump FILE (pqdif_dump --help)\n",
                     argc != 2 ? "one file expected" : ("unknown option " + first).c_str());
        return 2;
    }
    std::string path = argv[1];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pqdif_dump: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return 2;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int64_t len = static_cast<int64_t>(data.size());
    TReader reader;
    // Keeps each record until the end of main, and so the elements whose addresses the reader
    // holds in m_Bad.
    std::vector<std::unique_ptr<CPQDIF_R_General>> records;
    std::string out = "{\"file\":" + Esc(path) + ",\"records\":[";
    int64_t at = 0;
    bool compressed = false;
    std::set<int64_t> seen;
    const std::string signature = GuidText(reinterpret_cast<const uint8_t*>(&PQDIF_RECORD_SIGNATURE));
    size_t recordCount = 0;
    for (;;) {
        // The next links come from the file and may point backwards; without this check a loop of
        // links would never end.
        if (seen.count(at)) {
            reader.Err(Format("record at %lld reached twice", static_cast<long long>(at)));
            break;
        }
        seen.insert(at);
        // Later offsets were checked before they were followed, so this catches a file shorter
        // than one header. An empty file gives no records, one error and status 1.
        if (at + 64 > len) {
            reader.Err(Format("record header at %lld past the end of the file (%lld bytes)",
                              static_cast<long long>(at), static_cast<long long>(len)));
            break;
        }
        const uint8_t* h = &data[static_cast<size_t>(at)];
        std::string sig = GuidText(h);
        GUID type = Get<GUID>(h + 16);
        int32_t hsize = Get<int32_t>(h + 32), bsize = Get<int32_t>(h + 36), next = Get<int32_t>(h + 40);
        uint32_t chk = Get<uint32_t>(h + 44);
        std::string where = Format("record at %lld", static_cast<long long>(at));
        // Faults that leave the body's place known are noted and the record is still read. Only
        // those that make it impossible to go on break out of the loop.
        if (sig != signature)
            reader.Err(where + ": bad signature " + sig);
        // A different header size is reported but not used: the body is taken from 64 bytes after
        // the record's start in any case.
        if (hsize != 64)
            reader.Err(Format("%s: header size %d", where.c_str(), hsize));
        bool reservedZero = true;
        for (int i = 48; i < 64; ++i)
            reservedZero = reservedZero && h[i] == 0;
        if (!reservedZero)
            reader.Err(where + ": reserved header bytes not zero");
        if (bsize < 0 || at + 64 + bsize > len) {
            reader.Err(Format("%s: body of %d bytes past the end of the file", where.c_str(), bsize));
            break;
        }
        std::vector<uint8_t> stored(data.begin() + at + 64, data.begin() + at + 64 + bsize);
        bool isContainer = type == tagContainer;
        std::vector<uint8_t> body = stored;
        if (isContainer && at != 0)
            reader.Err(where + ": a container record after the first");
        // The container itself is read plain, since it is the record that says whether the ones
        // after it are compressed.
        if (compressed && !isContainer) {
            body.clear();
            bool complete = false;
            std::string error;
            if (!Inflate(stored, body, complete, error)) {
                reader.Err(where + ": cannot inflate the body");
                body.clear();
            } else if (!complete) {
                reader.Err(where + ": body is not one complete zlib stream");
            }
            // The checksum covers the bytes as stored, before inflating. The inner call gives the
            // Adler-32 start value 1, which is also the sum of an empty body.
            uint32_t adler = static_cast<uint32_t>(
                adler32(adler32(0, Z_NULL, 0), stored.data(), static_cast<uInt>(stored.size())));
            if (chk != adler)
                reader.Err(Format("%s: checksum %08X is not the Adler-32 %08X of the stored body",
                                  where.c_str(), chk, adler));
        } else if (chk != 0) {
            reader.Err(Format("%s: checksum %08X of a plain body", where.c_str(), chk));
        }
        auto record = std::make_unique<CPQDIF_R_General>(type);
        // An empty body leaves the record's collection empty without a further error; Collection
        // would report offset 0 as outside the body. The set of visited offsets is new for each
        // record because they count from its own body.
        if (!body.empty()) {
            std::set<int64_t> seenCollections;
            reader.Collection(body, 0, Name(type), 0, seenCollections, record->GetCollection());
        }
        out += (recordCount++ ? "," : "");
        // "body_size" is the length stored in the file and "body_length" the length after
        // inflating; they are equal for a plain body.
        out += Format("{\"offset\":%lld,\"type\":", static_cast<long long>(at)) + Esc(Name(type)) +
               Format(",\"header_size\":%d,\"body_size\":%d,\"next\":%d,\"checksum\":%u,\"body_length\":%zu,"
                      "\"body\":",
                      hsize, bsize, next, chk, body.size()) +
               reader.Json(record->GetCollection()) + "}";
        if (isContainer) {
            const CPQDIF_E_Collection* c = record->GetCollection();
            for (size_t i = 0; i < c->GetCount(); ++i) {
                const CPQDIF_Element* e = c->GetElement(i);
                // Only the container's top-level elements are searched. The flag is set after this
                // record has been read and stays set for the rest of the file.
                if (e->GetTag() == tagCompressionAlgorithmID && e->GetElementType() == 2 &&
                    static_cast<const CPQDIF_E_Scalar*>(e)->GetValueUINT4() == 1)
                    compressed = true;
            }
        }
        records.push_back(std::move(record));
        int64_t end = at + 64 + bsize;
        // A next link of 0 marks the last record. If it starts at 0 with a body of 100 bytes it
        // ends at 164, so a file of 200 bytes is reported as having records that cannot be
        // reached.
        if (next == 0) {
            if (end != len)
                reader.Err(Format("%s: last record ends at %lld, the file at %lld (records not reachable)",
                                  where.c_str(), static_cast<long long>(end), static_cast<long long>(len)));
            break;
        }
        if (next < 0 || static_cast<int64_t>(next) + 64 > len) {
            reader.Err(Format("%s: next link %d outside the file (%lld bytes)", where.c_str(), next,
                              static_cast<long long>(len)));
            break;
        }
        // A gap or an overlap between records is reported, but the link is followed all the same.
        if (next != end)
            reader.Err(Format("%s: next link %d, the record ends at %lld", where.c_str(), next,
                              static_cast<long long>(end)));
        at = next;
    }
    out += "],\"errors\":[";
    for (size_t i = 0; i < reader.errors.size(); ++i)
        out += (i ? "," : "") + Esc(reader.errors[i]);
    out += "]}\n";
    // The JSON is printed whole even when faults were found, so status 1 still comes with a
    // document to read.
    std::fputs(out.c_str(), stdout);
    return reader.errors.empty() ? 0 : 1;
}
