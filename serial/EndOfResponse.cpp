/*
 * Walks the text once, collecting characters as literals until the first # and as code text after
 * it; a code ends at the next # or the end, so no literal can follow one.
 */
#include "EndOfResponse.h"

#include "platform/StrToInt.h"

namespace serial {
namespace {

char codeByte(const QByteArray &code)
{
    // Only the low byte stays: 269 gives 13.
    return char(platform::strToInt(QString::fromLatin1(code)) & 0xFF);
}

} // namespace

QByteArray decodeEndOfResponse(const QByteArray &text)
{
    QByteArray terminator;
    QByteArray code;
    bool inCode = false;
    try {
        for (char c : text) {
            if (c == '#') {
                if (inCode) {
                    terminator += codeByte(code);
                    code.clear();
                }
                inCode = true;
            } else if (inCode) {
                code += c;
            } else {
                terminator += c;
            }
        }
        if (!code.isEmpty())
            terminator += codeByte(code);
    } catch (const platform::EConvertError &) {
        return text;
    }
    return terminator;
}

} // namespace serial
