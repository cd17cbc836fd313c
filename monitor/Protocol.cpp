/*
 * Turns the text of one controller report into a kind and a value by numeric range, and names the
 * kinds.
 */
#include "Protocol.h"

namespace protocol {

const char *kindName(ReadingKind kind)
{
    switch (kind) {
    case ReadingKind::Connected:
        return "connected";
    case ReadingKind::Temperature:
        return "temperature";
    case ReadingKind::Humidity:
        return "humidity";
    case ReadingKind::Ignored:
        return "ignored";
    case ReadingKind::NoReading:
        break;
    }
    return "noise";
}

Reading decodeReply(QByteArrayView reply)
{
    // The characters 145 and two more give code 145, humidity 45; two characters or fewer leave no
    // digits.
    const QByteArrayView digits =
        reply.size() > 2 ? reply.first(reply.size() - 2) : QByteArrayView();
    // Three digits at most keep the code within 999, so the sum below cannot overflow.
    if (digits.isEmpty() || digits.size() > 3)
        return {};

    int code = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return {};
        code = code * 10 + (c - '0');
    }

    if (code == 0)
        return {ReadingKind::Connected, code, -1};
    if (code < 100)
        return {ReadingKind::Temperature, code, code};
    if (code < 200)
        return {ReadingKind::Humidity, code, code - 100};
    return {ReadingKind::Ignored, code, -1};
}

} // namespace protocol
