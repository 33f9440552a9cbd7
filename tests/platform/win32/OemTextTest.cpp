// OEM to ANSI text conversion against Python's own code page tables, and the
// run-time assertion's handler.
#include "platform/win32/OemText.h"
#include "platform/win32/RuntimeAssert.h"

#include "tests/shared/cpp/OrvCommon/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The program goes between single quotes on the command line, so its text must contain none
// itself; the script below uses double quotes for that reason.
std::string RunPython(const std::string& program)
{
    return orvtest::RunCommand(std::string(CORVANE_PYTHON) + " -c '" + program + "'");
}

TEST(OemText, UpperHalfMatchesTheCodePagesWhereverDefined)
{
    // One line per OEM byte: the byte and its ANSI byte, or -1 where code
    // page 1252 has no such character.
    const std::string table = RunPython("import sys\n"
                                        "for b in range(0x80, 0x100):\n"
                                        "    u = bytes([b]).decode(\"cp850\")\n"
                                        "    try:\n"
                                        "        print(b, u.encode(\"cp1252\")[0])\n"
                                        "    except UnicodeEncodeError:\n"
                                        "        print(b, -1)\n");
    int defined = 0;
    int lines = 0;
    const char* p = table.c_str();
    int oem = 0;
    int ansi = 0;
    int used = 0;
    // %n stores how many characters were consumed and does not count in the result, so 2 means
    // both numbers were read. Advancing p by that amount moves to the next pair, and the end of
    // the text ends the loop.
    while (std::sscanf(p, "%d %d%n", &oem, &ansi, &used) == 2) {
        p += used;
        ++lines;
        if (ansi < 0) {
            // No such character: an ASCII look-alike, never a control byte.
            const unsigned char c = platform::win32::OemToAnsiByte(static_cast<unsigned char>(oem));
            EXPECT_TRUE(c == '|' || c == '-' || c == '+' || c == '#' || c == 'i' || c == '_') << oem;
            continue;
        }
        ++defined;
        EXPECT_EQ(ansi, platform::win32::OemToAnsiByte(static_cast<unsigned char>(oem)))
            << "OEM byte " << oem;
    }
    // Bytes 0x80 to 0xFF make 128 lines. Without this check, empty output from Python would skip
    // the loop and compare nothing.
    EXPECT_EQ(128, lines);
    // 97 bytes have an exact counterpart, which leaves 31 for the look-alike branch.
    EXPECT_EQ(97, defined);
}

TEST(OemText, LowerHalfUnchanged)
{
    for (int b = 0; b < 0x80; ++b)
        EXPECT_EQ(b, platform::win32::OemToAnsiByte(static_cast<unsigned char>(b)));
}

TEST(OemText, BufferConversionInPlaceAddsNoTerminator)
{
    char text[6] = {'Z', '\x81', 'r', '\x82', 'X', 'Y'}; // "Züré" in code page 850, then two guards
    ASSERT_TRUE(OemToCharBuffA(text, text, 4));
    // The length 4 keeps the conversion away from X and Y, so a terminator written at index 4
    // would show here.
    EXPECT_EQ(std::string("Z\xFCr\xE9XY", 6), std::string(text, 6));
}

TEST(OemText, TextConversionStopsAfterTheTerminator)
{
    const char source[] = "\x8E\x99\x9A"; // ÄÖÜ
    char dest[8];
    // The filler makes an overrun visible: three letters take indexes 0 to 2, the terminator index
    // 3, and index 4 must still be an asterisk.
    std::memset(dest, '*', sizeof dest);
    ASSERT_TRUE(OemToCharA(source, dest));
    EXPECT_EQ(std::string("\xC4\xD6\xDC", 3), std::string(dest));
    EXPECT_EQ('*', dest[4]);
    EXPECT_FALSE(OemToCharA(nullptr, dest));
}

struct Intercepted {
    std::string expression;
    unsigned line;
};

// Throwing leaves the assertion without returning to the code after it, and carries the expression
// and line to the catch block.
void ThrowingHandler(const char* expression, const char*, unsigned line)
{
    throw Intercepted{expression, line};
}

TEST(RuntimeAssert, HandlerSeesTheExpressionAndTheDefaultEndsTheProcess)
{
    auto previous = platform::win32::SetRuntimeAssertHandler(&ThrowingHandler);
    int* pDestBuf = nullptr;
    try {
        ORV_RUNTIME_ASSERT(pDestBuf);
        ADD_FAILURE() << "assertion did not fire";
    } catch (const Intercepted& e) {
        EXPECT_EQ("pDestBuf", e.expression);
        EXPECT_GT(e.line, 0u);
    }
    // The throwing handler is still installed, so a wrongly fired assertion would escape the test
    // as an exception.
    ORV_RUNTIME_ASSERT(pDestBuf == nullptr); // holds: nothing happens
    // The earlier handler must be back before the death test, which expects its message and the
    // end of the process.
    platform::win32::SetRuntimeAssertHandler(previous);
    EXPECT_DEATH(ORV_RUNTIME_ASSERT(pDestBuf),
                 "Assertion failed: pDestBuf, file .*OemTextTest.cpp, line [0-9]+");
}

} // namespace
