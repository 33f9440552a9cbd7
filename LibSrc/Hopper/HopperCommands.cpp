/*
 * Defines the names the protocol sends and binds the fields of the command records to attributes
 * and elements of their XML form. Each DeclareBinding registers addresses inside the record that
 * m_pObject points to, so one binding serves writing and reading, and the record must outlive the
 * element. Return codes travel as names, translated through the table that ReturnCodeTable gives
 * out. A name changed here changes what is sent, so both ends must agree on it.
 */
#include "LibSrc/Hopper/HopperCommands.h"

namespace HarlVontar {
namespace Hopper {

// The order must follow TCommandCode, whose values are the indexes: CommandNames[cmdGetServerInfo]
// is entry 7, "GetServerInfo". Moving an entry here alone would send another command's name.
const char* const CommandNames[10] = {
    "CreateQueue", "DeleteQueue",  "CopyQueue",     "PutMessage", "GetMessage",
    "PeekMessage", "GetQueueList", "GetServerInfo", "GetVersion", "Register",
};

const char* const ProtocolVersion = "1.5";

namespace CopyQueue {
const char* const SrcNameAttribute = "SrcName";
const char* const DestNameAttribute = "DestName";
const char* const ReturnAttribute = "Return";
} // namespace CopyQueue
namespace GetVersion {
const char* const VersionAttribute = "Version";
}

namespace {

// Built once when the unit is initialised; only read afterwards.
const RemappingTable_t g_returnCodeTable = {
    {Success, "Success"},
    {QueueAlreadyExist, "QueueAlreadyExist"},
    {QueueDoesNotExist, "QueueDoesNotExist"},
    {QueueIsFull, "QueueIsFull"},
    {Timeout, "Timeout"},
    {IncompatibleVersion, "IncompatibleVersion"},
};

} // namespace

// The reference is to one table with static storage, so the enum attributes can keep its address
// beyond the call that declares them.
const RemappingTable_t& ReturnCodeTable()
{
    return g_returnCodeTable;
}

} // namespace Hopper

using namespace Hopper;

// The specialisations are also declared in the header, because the language requires the
// declaration before a first use that would instantiate the general template.
template <>
void TXmlElement<Hopper::CreateQueue::TRequest, void>::DeclareBinding()
{
    AddAttribute(NewStringAttribute("Name", &m_pObject->Name, m_iEncoding));
    AddAttribute(NewLongAttribute("Capacity", &m_pObject->Capacity, m_iEncoding));
}

template <>
void TXmlElement<Hopper::CreateQueue::TAnswer, void>::DeclareBinding()
{
    // The record holds a number and the text a name: a Return of 3 is written as "QueueIsFull",
    // and that name is read back as 3.
    AddAttribute(NewEnumAttribute("Return", &m_pObject->Return, &ReturnCodeTable(), m_iEncoding));
}

template <>
void TXmlElement<Hopper::DeleteQueue::TRequest, void>::DeclareBinding()
{
    AddAttribute(NewStringAttribute("Name", &m_pObject->Name, m_iEncoding));
}

template <>
void TXmlElement<Hopper::DeleteQueue::TAnswer, void>::DeclareBinding()
{
    AddAttribute(NewEnumAttribute("Return", &m_pObject->Return, &ReturnCodeTable(), m_iEncoding));
}

// The second template argument, std::string, is the type of the element's content. Body travels
// there, handed to the root through TCommandContent, so it is not declared as an attribute.
template <>
void TXmlElement<Hopper::PutMessage::TRequest, std::string>::DeclareBinding()
{
    AddAttribute(NewStringAttribute("Queue", &m_pObject->Queue, m_iEncoding));
}

template <>
void TXmlElement<Hopper::PutMessage::TAnswer, void>::DeclareBinding()
{
    AddAttribute(NewEnumAttribute("Return", &m_pObject->Return, &ReturnCodeTable(), m_iEncoding));
}

// One request record serves GetMessage and PeekMessage; the element name given to the root tells
// them apart.
template <>
void TXmlElement<Hopper::Message::TRequest, void>::DeclareBinding()
{
    AddAttribute(NewStringAttribute("Queue", &m_pObject->Queue, m_iEncoding));
    AddAttribute(NewLongAttribute("Timeout", &m_pObject->Timeout, m_iEncoding));
}

template <>
void TXmlElement<Hopper::Message::TAnswer, std::string>::DeclareBinding()
{
    AddAttribute(NewEnumAttribute("Return", &m_pObject->Return, &ReturnCodeTable(), m_iEncoding));
}

// There is nothing to bind: the element's name is the whole request.
template <>
void TXmlElement<Hopper::GetQueueList::TRequest, void>::DeclareBinding()
{}

template <>
void TXmlElement<Hopper::GetQueueList::TAnswer, void>::DeclareBinding()
{
    // The vector is bound as a sequence of Queue elements, one for each TQueueInfo, whose own
    // binding follows below.
    AddElement(NewSequenceElement("Queue", &m_pObject->Queue, m_iEncoding));
}

template <>
void TXmlElement<Hopper::GetQueueList::TQueueInfo, void>::DeclareBinding()
{
    AddAttribute(NewStringAttribute("Name", &m_pObject->Name, m_iEncoding));
    AddAttribute(NewLongAttribute("MessageCount", &m_pObject->MessageCount, m_iEncoding));
    AddAttribute(NewLongAttribute("Capacity", &m_pObject->Capacity, m_iEncoding));
}

template <>
void TXmlElement<Hopper::GetServerInfo::TRequest, void>::DeclareBinding()
{}

template <>
void TXmlElement<Hopper::GetServerInfo::TAnswer, void>::DeclareBinding()
{
    AddAttribute(NewStringAttribute("Name", &m_pObject->Name, m_iEncoding));
    AddAttribute(NewUShortAttribute("Port", &m_pObject->Port, m_iEncoding));
}

template <>
void TXmlElement<Hopper::Register::TRequest, void>::DeclareBinding()
{
    AddAttribute(NewStringAttribute("Version", &m_pObject->Version, m_iEncoding));
}

template <>
void TXmlElement<Hopper::Register::TAnswer, void>::DeclareBinding()
{
    AddAttribute(NewStringAttribute("ServerVersion", &m_pObject->ServerVersion, m_iEncoding));
    AddAttribute(NewEnumAttribute("Return", &m_pObject->Return, &ReturnCodeTable(), m_iEncoding));
}

template <>
void TXmlElement<TInvalidRequest, void>::DeclareBinding()
{}

template <>
void TXmlElement<TInvalidAnswer, void>::DeclareBinding()
{}

} // namespace HarlVontar
