// Why ravlon-image refuses an image or cannot read it: one message that names the file, the
// entry and the reason.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace Image {

class Error : public std::exception {
public:
    explicit Error(std::string message) : m_Message(std::move(message)) {}
    const char* what() const noexcept override { return m_Message.c_str(); }

private:
    std::string m_Message;
};

}  // namespace Image
