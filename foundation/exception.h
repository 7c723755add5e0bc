// The system's exceptions: a message and an integer code over
// std::exception. Subclasses add no data; the class tells the cases apart and
// the message is mostly the class's own name. Constructors never throw.
#pragma once

#include <exception>
#include <string>

namespace zan {

class Exception : public std::exception {
public:
    Exception() noexcept : m_code(0) {}
    explicit Exception(int code) noexcept : m_code(code) {}
    // A message that cannot be copied (no memory) leaves the message empty.
    Exception(const std::string& message, int code = 0) noexcept : m_code(code)
    {
        try {
            m_message = message;
        } catch (...) {
        }
    }
    ~Exception() override = default;

    const char* what() const noexcept override { return m_message.c_str(); }
    virtual const std::string& Message() const noexcept { return m_message; }
    virtual int Code() const noexcept { return m_code; }

private:
    std::string m_message;
    int m_code;
};

// Each subclass built with () carries its own class name as message.
class SocketException : public Exception {
public:
    using Exception::Exception;
    SocketException() noexcept : Exception(std::string("SocketException"), 0) {}
};

class ProtocolException : public SocketException {
public:
    using SocketException::SocketException;
    ProtocolException() noexcept : SocketException(std::string("ProtocolException"), 0) {}
};

class InvalidLoginException : public ProtocolException {
public:
    using ProtocolException::ProtocolException;
    InvalidLoginException() noexcept : ProtocolException(std::string("InvalidLoginException"), 0) {}
};

class InvalidServerResponseException : public ProtocolException {
public:
    using ProtocolException::ProtocolException;
    InvalidServerResponseException() noexcept : ProtocolException(std::string("InvalidServerResponseException"), 0) {}
};

class InvalidServerPromptException : public ProtocolException {
public:
    using ProtocolException::ProtocolException;
    InvalidServerPromptException() noexcept : ProtocolException(std::string("InvalidServerPromptException"), 0) {}
};

class UnableToConnectException : public SocketException {
public:
    using SocketException::SocketException;
    UnableToConnectException() noexcept : SocketException(std::string("UnableToConnectException"), 0) {}
};

class ConnectionResetException : public SocketException {
public:
    using SocketException::SocketException;
    ConnectionResetException() noexcept : SocketException(std::string("ConnectionResetException"), 0) {}
};

// Time-outs: a wait that ran out of time, reported as the failure it ends
// in and with that failure's message (so log texts do not tell them apart),
// but a class of its own for callers that must tell a wait that ran out
// from a refusal or a reset.
class ConnectTimedOutException : public UnableToConnectException {
public:
    using UnableToConnectException::UnableToConnectException;
    ConnectTimedOutException() noexcept : UnableToConnectException() {}
};

// A send or receive that ran out of time.
class TransferTimedOutException : public ConnectionResetException {
public:
    using ConnectionResetException::ConnectionResetException;
    TransferTimedOutException() noexcept : ConnectionResetException() {}
};

class UnableToResolveAddressException : public SocketException {
public:
    using SocketException::SocketException;
    UnableToResolveAddressException() noexcept : SocketException(std::string("UnableToResolveAddressException"), 0) {}
};

class InvalidSSLCertificateOrKeyException : public SocketException {
public:
    using SocketException::SocketException;
    InvalidSSLCertificateOrKeyException() noexcept : SocketException(std::string("InvalidSSLCertificateOrKeyException"), 0) {}
};

class PortAlreadyUsedException : public SocketException {
public:
    using SocketException::SocketException;
    PortAlreadyUsedException() noexcept : SocketException(std::string("PortAlreadyUsedException"), 0) {}
};

} // namespace zan
