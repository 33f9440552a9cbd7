/*
 * Gives the socket exceptions their fixed or passed messages, and turns a system error number into
 * readable text for the errors that carry one.
 */
#include "platform/sockets/IdException.h"

#include <cstring>
#include <utility>

EIdException::EIdException(std::string message) : m_Message(std::move(message)) {}
EIdException::~EIdException() = default;

EIdSocketError::EIdSocketError(int lastError, const std::string& message)
    : EIdException(message), m_iLastError(lastError)
{}

EIdConnectTimeout::EIdConnectTimeout() : EIdException("Connect timed out.") {}
EIdConnClosedGracefully::EIdConnClosedGracefully() : EIdException("Connection Closed Gracefully.") {}
EIdNotConnected::EIdNotConnected() : EIdException("Not Connected") {}
EIdAlreadyConnected::EIdAlreadyConnected() : EIdException("Already connected.") {}
EIdAborted::EIdAborted() : EIdException("Connection aborted") {}
EIdReadLnMaxLineLengthExceeded::EIdReadLnMaxLineLengthExceeded() : EIdException("Max line length exceeded.")
{}

std::string IdSysErrorText(int error)
{
    char buffer[256] = {};
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    // The text may lie in the local buffer, so it is copied into a string before the buffer goes;
    // a null text gives an empty one.
    return text ? std::string(text) : std::string();
}
