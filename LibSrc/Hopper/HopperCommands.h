// The protocol's commands: their names, the version text, the return codes
// and, per command, the request and answer records with their bindings.
#pragma once

#include "SharedUnit/Common/XmlConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace HarlVontar {
namespace Hopper {

enum TCommandCode {
    cmdCreateQueue = 0,
    cmdDeleteQueue = 1,
    cmdCopyQueue = 2,
    cmdPutMessage = 3,
    cmdGetMessage = 4,
    cmdPeekMessage = 5,
    cmdGetQueueList = 6,
    cmdGetServerInfo = 7,
    cmdGetVersion = 8,
    cmdRegister = 9,
};

// Element names of the commands, indexed by their code.
extern const char* const CommandNames[10];
// The one version this library registers with.
extern const char* const ProtocolVersion;

enum TReturnCode {
    Success = 0,
    QueueAlreadyExist = 1,
    QueueDoesNotExist = 2,
    QueueIsFull = 3,
    Timeout = 4,
    IncompatibleVersion = 5,
};

// The (value, name) pairs of the return codes, in the order of the codes.
const RemappingTable_t& ReturnCodeTable();

// Attribute names of the two commands this library never sends.
namespace CopyQueue {
extern const char* const SrcNameAttribute;
extern const char* const DestNameAttribute;
extern const char* const ReturnAttribute;
} // namespace CopyQueue
namespace GetVersion {
extern const char* const VersionAttribute;
}

namespace CreateQueue {
struct TRequest {
    std::string Name;
    int32_t Capacity = 0;
};
struct TAnswer {
    int Return = Success;
};
} // namespace CreateQueue

namespace DeleteQueue {
struct TRequest {
    std::string Name;
};
struct TAnswer {
    int Return = Success;
};
} // namespace DeleteQueue

namespace PutMessage {
struct TRequest {
    std::string Queue;
    std::string Body;
};
struct TAnswer {
    int Return = Success;
};
} // namespace PutMessage

// GetMessage and PeekMessage.
namespace Message {
struct TRequest {
    std::string Queue;
    int32_t Timeout = 0;
};
struct TAnswer {
    int Return = Success;
    std::string Body;
};
} // namespace Message

namespace GetQueueList {
struct TRequest {};
struct TQueueInfo {
    std::string Name;
    int32_t MessageCount = 0;
    int32_t Capacity = 0;
};
using QueueList_t = std::vector<TQueueInfo>;
struct TAnswer {
    QueueList_t Queue;
};
} // namespace GetQueueList

namespace GetServerInfo {
struct TRequest {};
struct TAnswer {
    std::string Name;
    unsigned short Port = 0;
};
} // namespace GetServerInfo

namespace Register {
struct TRequest {
    std::string Version;
};
struct TAnswer {
    std::string ServerVersion;
    int Return = Success;
};
} // namespace Register

} // namespace Hopper

// Records without fields, bound under a command's name to send a request the
// service cannot read.
struct TInvalidRequest {};
struct TInvalidAnswer {};

// The bindings of the records.
template <>
void TXmlElement<Hopper::CreateQueue::TRequest, void>::DeclareBinding();
template <>
void TXmlElement<Hopper::CreateQueue::TAnswer, void>::DeclareBinding();
template <>
void TXmlElement<Hopper::DeleteQueue::TRequest, void>::DeclareBinding();
template <>
void TXmlElement<Hopper::DeleteQueue::TAnswer, void>::DeclareBinding();
template <>
void TXmlElement<Hopper::PutMessage::TRequest, std::string>::DeclareBinding();
template <>
void TXmlElement<Hopper::PutMessage::TAnswer, void>::DeclareBinding();
template <>
void TXmlElement<Hopper::Message::TRequest, void>::DeclareBinding();
template <>
void TXmlElement<Hopper::Message::TAnswer, std::string>::DeclareBinding();
template <>
void TXmlElement<Hopper::GetQueueList::TRequest, void>::DeclareBinding();
template <>
void TXmlElement<Hopper::GetQueueList::TAnswer, void>::DeclareBinding();
template <>
void TXmlElement<Hopper::GetQueueList::TQueueInfo, void>::DeclareBinding();
template <>
void TXmlElement<Hopper::GetServerInfo::TRequest, void>::DeclareBinding();
template <>
void TXmlElement<Hopper::GetServerInfo::TAnswer, void>::DeclareBinding();
template <>
void TXmlElement<Hopper::Register::TRequest, void>::DeclareBinding();
template <>
void TXmlElement<Hopper::Register::TAnswer, void>::DeclareBinding();
template <>
void TXmlElement<TInvalidRequest, void>::DeclareBinding();
template <>
void TXmlElement<TInvalidAnswer, void>::DeclareBinding();

} // namespace HarlVontar
