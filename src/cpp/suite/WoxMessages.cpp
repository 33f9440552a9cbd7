// Bindings of the exchange messages with the suite.
#include "src/cpp/suite/WoxMessages.h"

namespace Mirel {
namespace Wox {

// Names the root elements of the suite's messages and binds the record fields to XML attributes
// through DeclareBinding, whose specializations WriteWoxMessage and ReadXmlString rely on.
const char* const kActionRequestRoot = "SorrelLinkActionRequest";
const char* const kActionResponseRoot = "SorrelLinkActionResponse";
const char* const kStartedRoot = "SorrelLinkStarted";
const char* const kShutdownRoot = "Shutdown";

} // namespace Wox
} // namespace Mirel

namespace com {
namespace xml {

template <>
void TXmlElement<Mirel::Wox::Action::TRequest, void>::DeclareBinding()
{
    AddAttribute(NewGuidAttribute("MessageGUID", &object->m_MessageGuid, 0));
    AddAttribute(NewStringAttribute("WorkingDir", &object->m_sWorkingDir, 0));
}

template <>
void TXmlElement<Mirel::Wox::Action::TResponse, void>::DeclareBinding()
{
    AddAttribute(NewGuidAttribute("MessageGUID", &object->m_MessageGuid, 0));
    AddAttribute(NewIntAttribute("ResponseCode", &object->m_iResponseCode, 0));
}

// Started and Shutdown carry no fields, so their root element name is the whole message; the empty
// body still has to exist because the header declares this specialization.
template <>
void TXmlElement<Mirel::Wox::Started::TRequest, void>::DeclareBinding()
{}

template <>
void TXmlElement<Mirel::Wox::Shutdown::TRequest, void>::DeclareBinding()
{}

} // namespace xml
} // namespace com
