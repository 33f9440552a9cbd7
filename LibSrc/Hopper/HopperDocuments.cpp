/*
 * Turns a command's root element into request text and an answer text back into the root's record;
 * a failed write ends in an assertion, a failed read in TServer::invalid_answer.
 */
#include "LibSrc/Hopper/HopperDocuments.h"
#include "LibSrc/Hopper/HopperServer.h"
#include "SharedUnit/Common/Hvsassert.h"

#include <stdexcept>

namespace HarlVontar {
namespace Hopper {

namespace {
const char* const HV_SOURCE = "HopperServer";
}

std::string WriteDocument(TXmlElementDoc& root, const std::string& command)
{
    TXmlDump buffer(0);
    if (!buffer.Write(&root)) {
        HV_TRACE_LOC('E',
                     "Request of command [" << command << "] cannot be written: a value is not valid text");
        HV_ASSERT_AT(false, "buffer.Write(root)", HV_SOURCE, 158);
    }
    return buffer.TakeText();
}

void ParseAnswer(TXmlElementDoc& root, const std::string& answer, const std::string& command)
{
    // The explicit copy is a temporary, so the call picks the overload below; passing answer
    // itself would call this one again without end.
    ParseAnswer(root, std::string(answer), command);
}

void ParseAnswer(TXmlElementDoc& root, std::string&& answer, const std::string& command)
{
    TXmlDump buffer(0, std::move(answer));
    if (!buffer.Read(&root)) {
        HV_TRACE('E', "Invalid answer\n" << buffer.GetText());
        throw TServer::invalid_answer(command);
    }
}

} // namespace Hopper
} // namespace HarlVontar
