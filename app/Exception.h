// The program's own exceptions. A message is UTF-8 text, as the window
// shows it; only what goes to the library is code page 949.
#pragma once

#include <string>
#include <utility>

class Exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    virtual ~Exception() = default;
    const std::string &Message() const { return message_; }

private:
    std::string message_;
};

// A text that holds no valid number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};
