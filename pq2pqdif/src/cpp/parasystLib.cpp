// System-parameter record reader.
#include "parasystLib.h"

#include "OrvCommon/Exceptions.h"
#include "com/util/Trace.h"
#include "platform/win32/OemText.h"
#include "platform/win32/RuntimeAssert.h"
#include "quillset/OrvKite.h"

#include <cstring>

namespace {

[[noreturn]] void Fail(int kind, int number, int code, const char* what)
{
    // The trace line is written before the throw, so the failure is logged even if a caller
    // swallows the exception.
    CORVANE_TRACE('E') << "TParamFileSystem: " << what << " (" << number << ")";
    throw EOrv32LogException(kind, number, code);
}

// Plain ASCII ranges keep the result independent of the locale, which isalpha would not.
bool IsLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

TParamFileSystem::TParamFileSystem(CFile* file, int modelKind) : m_nModelKind(modelKind), m_pFile(file) {}

int TParamFileSystem::GetRecordSize(bool whole) const
{
    return whole ? kWholeSize : kOutputSize;
}

// Counts the bytes after the code and the version letter, so a whole 'F' record is 628 + 2 = 630
// bytes, which is kWholeSize.
int TParamFileSystem::BodySize(char version)
{
    switch (version) {
    case 'A': return 330;
    case 'B':
    case 'C': return 332;
    case 'D': return 486;
    case 'E':
    case 'F': return 628;
    default: return 0;
    }
}

// The raw record is collected in r first, so pDestBuf is written only after every read and check
// has passed. The file is then left just behind the record.
void TParamFileSystem::ReadSystemRecord(BYTE* pDestBuf, BYTE* pWholeBuf)
{
    ORV_RUNTIME_ASSERT(pDestBuf);
    if (m_nModelKind == ORV_TYPE_LARK)
        Fail(0, 60500, 1, "system record of a Lark file not supported");
    ORV_RUNTIME_ASSERT(m_pFile != nullptr);

    BYTE local[kWholeSize];
    BYTE* r = pWholeBuf != nullptr ? pWholeBuf : local;

    if (m_pFile->Read(r, 1, false) != 1)
        Fail(1, 60501, 14, "record code cannot be read");
    if (r[0] != 'R')
        Fail(2, 60502, 1, "record code is not 'R'");
    if (m_pFile->Read(r + 1, 1, false) != 1)
        Fail(1, 60503, 14, "version cannot be read");
    const char version = static_cast<char>(r[1]);
    if (!IsLetter(r[1]))
        Fail(2, 60504, 1, "version is not a letter");

    // An unknown letter gives 0 here, but the default case below throws before that 0 could serve
    // as a read length.
    const int body = BodySize(version);
    int shortNumber = 0;
    switch (version) {
    case 'A': shortNumber = 60510; break;
    case 'B':
    case 'C': shortNumber = 60511; break;
    case 'D': shortNumber = 60512; break;
    case 'E':
    case 'F': shortNumber = 60513; break;
    default: Fail(2, 60515, 38, "version not supported");
    }
    if (m_pFile->Read(r + 2, body, false) != body)
        Fail(1, shortNumber, 14, "record body short");

    BYTE* out = pDestBuf;
    // Even the shortest record, 332 bytes for 'A', covers these 122 bytes. The steps below correct
    // this first copy.
    std::memcpy(out, r, kOutputSize);
    const bool late = version == 'E' || version == 'F';
    // Outputs 42 to 45 come from two bytes further back, 46 to 53 from six. Reading from r, not
    // out, avoids picking up bytes already overwritten.
    if (late) {
        out[42] = r[44];
        out[43] = r[45];
        out[44] = r[46];
        out[45] = r[47];
        out[46] = r[52];
        out[47] = r[53];
        out[48] = r[54];
        out[49] = r[55];
        out[50] = r[56];
        out[51] = r[57];
        out[52] = r[58];
        out[53] = r[59];
    }
    if (version == 'F')
        out[kOffPqSets] = r[63] == 255 ? 0 : r[63];
    out[55] = r[55];

    // The 64-byte block ends where the two characters start, for example 268 + 64 = 332. An 'A'
    // record ends there and has no such characters.
    int blockAt = 268;
    int charsAt = 332;
    if (version == 'D') {
        blockAt = 422;
        charsAt = 486;
    } else if (late) {
        blockAt = 556;
        charsAt = 620;
    }
    std::memcpy(out + 56, r + blockAt, 64);
    if (version != 'A') {
        out[120] = r[charsAt];
        out[121] = r[charsAt + 1];
    }

    // The comparisons rely on the order of the letters; only 'A' to 'F' get this far.
    if (version < 'F')
        out[kOffPqSets] = 0;
    if (version < 'C') {
        out[13] = 255;
        out[44] = 0xFF;
        out[45] = 0xFF;
        out[53] = 255;
    }
    if (version < 'B') {
        out[120] = 'P';
        out[121] = 'P';
    }
    // Converted in place in the output only, so a caller's pWholeBuf keeps the OEM name.
    OemToCharBuffA(reinterpret_cast<const char*>(out + kOffName), reinterpret_cast<char*>(out + kOffName),
                   kNameSize);
}
