// The program default encoding with the ANSI code page 932 (the target's
// CORVANE_CODEPAGE), which has no single-byte converter: texts of bound
// members must be UTF-8 and pass unchanged.
#include "com/xml/XmlDocument.h"
#include "platform/win32/CodePage.h"
#include "src/cpp/suite/WoxMessages.h"

#include "TraceCapture.h"
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

using namespace Mirel::Wox;

namespace {

TEST(CodePage932, TheDefaultEncodingIsTheErrorValue)
{
    com::xml::TXmlDump dump;
    EXPECT_EQ(932u, GetACP());
    EXPECT_EQ(-1, com::xml::GetDefaultEncoding());
}

TEST(CodePage932, ABytethatIsNotUtf8CannotBeWritten)
{
    Action::TRequest request;
    request.m_sWorkingDir = "C:\\Caf\xE9";
    xml_test::TraceCapture trace("E");
    EXPECT_EQ("", WriteWoxMessage(request, kActionRequestRoot));
    EXPECT_EQ((std::vector<std::string>{
                  "ERROR: while encoding []",
                  "ERROR: while writing attribute of [SorrelLinkActionRequest] : WorkingDir"}),
              trace.Messages());
}

TEST(CodePage932, Utf8TextsPassUnchanged)
{
    Action::TRequest request;
    request.m_sWorkingDir = "C:\\\xE6\x97\xA5\xE6\x9C\xAC"; // two kanji in UTF-8
    const std::string text = WriteWoxMessage(request, kActionRequestRoot);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ("", xml_test::Xmllint(text));
    Action::TRequest back;
    ASSERT_TRUE(com::xml::ReadXmlString(back, kActionRequestRoot, text));
    EXPECT_EQ(request.m_sWorkingDir, back.m_sWorkingDir);
}

} // namespace
