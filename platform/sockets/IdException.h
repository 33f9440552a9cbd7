// Exceptions of the socket components.  Like the component library they stand
// in for, they do not derive from std::exception: callers that care catch them
// by these classes, and code that only catches standard exceptions does not
// see them by accident.
#pragma once

#include <string>

class EIdException {
public:
    explicit EIdException(std::string message);
    virtual ~EIdException();
    const std::string& Message() const { return m_Message; }

private:
    std::string m_Message;
};

// A failed socket call; LastError is the errno value of the failure (0 when the
// failure has no system error number, such as an unknown host name).
class EIdSocketError : public EIdException {
public:
    EIdSocketError(int lastError, const std::string& message);
    int LastError() const { return m_iLastError; }

private:
    int m_iLastError;
};

class EIdConnectTimeout : public EIdException {
public:
    EIdConnectTimeout();
};

class EIdConnClosedGracefully : public EIdException {
public:
    EIdConnClosedGracefully();
};

class EIdNotConnected : public EIdException {
public:
    EIdNotConnected();
};

class EIdAlreadyConnected : public EIdException {
public:
    EIdAlreadyConnected();
};

// The owner's abort event ended a wait on the peer.
class EIdAborted : public EIdException {
public:
    EIdAborted();
};

class EIdReadLnMaxLineLengthExceeded : public EIdException {
public:
    EIdReadLnMaxLineLengthExceeded();
};

// The text of a system error number, as strerror gives it.
std::string IdSysErrorText(int error);
