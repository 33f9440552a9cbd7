// The exchange messages with the suite: four records of the namespace
// Mirel::Wox, each bound to an XML root element with one attribute per field.
//
// Writing:  WriteWoxMessage(record, "SorrelLinkActionResponse") gives the text,
//           or an empty text when the binding fails.
// Reading:  com::xml::ReadXmlString(record, "SorrelLinkActionRequest", text)
//           for each message type in turn (see com/xml/XmlDocument.h).
#pragma once

#include "com/xml/XmlDocument.h"

#include <string>

namespace Mirel {
namespace Wox {

namespace Action {
// The suite's order to run the request file of a working directory.
struct TRequest {
    _GUID m_MessageGuid{};
    std::string m_sWorkingDir;
};
// The program's answer: the result of the transaction of that order.
struct TResponse {
    _GUID m_MessageGuid{};
    int32_t m_iResponseCode = 0;
};
} // namespace Action

namespace Started {
// The program is up and its own queue exists.
struct TRequest {};
} // namespace Started

namespace Shutdown {
// Close the program (also put on its own queue to release its reader).
struct TRequest {};
} // namespace Shutdown

// The root element names of the four messages.
extern const char* const kActionRequestRoot;  // "SorrelLinkActionRequest"
extern const char* const kActionResponseRoot; // "SorrelLinkActionResponse"
extern const char* const kStartedRoot;        // "SorrelLinkStarted"
extern const char* const kShutdownRoot;       // "Shutdown"

// The text of a message with the given root element name; empty when the
// binding cannot write the record.
template <class T>
std::string WriteWoxMessage(T& record, const std::string& rootName)
{
    com::xml::TXmlDump dump;
    com::xml::TXmlElementRoot<T, void> root(rootName, &record, nullptr, 0);
    return dump.Write(root) ? dump.GetText() : std::string();
}

} // namespace Wox
} // namespace Mirel

namespace com {
namespace xml {
template <>
void TXmlElement<Mirel::Wox::Action::TRequest, void>::DeclareBinding();
template <>
void TXmlElement<Mirel::Wox::Action::TResponse, void>::DeclareBinding();
template <>
void TXmlElement<Mirel::Wox::Started::TRequest, void>::DeclareBinding();
template <>
void TXmlElement<Mirel::Wox::Shutdown::TRequest, void>::DeclareBinding();
} // namespace xml
} // namespace com
