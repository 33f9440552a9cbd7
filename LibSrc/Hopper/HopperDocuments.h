// Command documents: a request record written as the text of one element,
// and an answer text read into an answer record.
#pragma once

#include "LibSrc/Hopper/HopperCommands.h"

#include <string>

namespace HarlVontar {
namespace Hopper {

// The content member of a command record: the body of PutMessage requests
// and of GetMessage/PeekMessage answers, none for the others.
template <class T>
struct TCommandContent {
    using type = void;
    static std::nullptr_t Member() { return nullptr; }
};
template <>
struct TCommandContent<PutMessage::TRequest> {
    using type = std::string;
    static std::string PutMessage::TRequest::*Member() { return &PutMessage::TRequest::Body; }
};
template <>
struct TCommandContent<Message::TAnswer> {
    using type = std::string;
    static std::string Message::TAnswer::*Member() { return &Message::TAnswer::Body; }
};

template <class T>
using TCommandRoot = TXmlElementRoot<T, typename TCommandContent<T>::type>;

template <class T>
TCommandRoot<T> MakeCommandRoot(const char* command, T& record)
{
    return TCommandRoot<T>(command, &record, TCommandContent<T>::Member(), 0);
}

// The request text: the root element alone, no declaration, no formatting.
// A record that cannot be written (a value that is not valid in the
// encoding, a text holding a NUL) is traced naming the command and fails the
// assertion "buffer.Write(root)"; nothing is sent then.
std::string WriteDocument(TXmlElementDoc& root, const std::string& command);

// Reads the answer text into the root's record; an answer that does not read
// is traced ("Invalid answer" and the text) and raises TServer::invalid_answer.
void ParseAnswer(TXmlElementDoc& root, const std::string& answer, const std::string& command);
// The same, taking the answer text over instead of copying it.
void ParseAnswer(TXmlElementDoc& root, std::string&& answer, const std::string& command);

} // namespace Hopper
} // namespace HarlVontar
