#pragma once

#include <QString>
#include <stdexcept>

namespace platform {

// Raised when a text is not an integer in one of the accepted forms.
class EConvertError : public std::runtime_error
{
public:
    explicit EConvertError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {}

    // The whole message; what() ends at the first NUL character of the text.
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Converts text to a signed 32-bit integer. Accepted: leading spaces, then either an optional
// sign and decimal digits within the 32-bit range, or a hexadecimal prefix ("$", "x", "X",
// "0x", "0X") and hexadecimal digits of at most 32 bits (values above 7FFFFFFF come out
// negative). Anything else throws EConvertError "'<text>' is not a valid integer value".
int strToInt(QStringView text);

} // namespace platform
