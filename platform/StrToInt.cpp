/*
 * Picks hexadecimal or decimal by the text's prefix and passes any failure up as an empty
 * optional, which strToInt alone turns into an exception. Both parsers test the bound after each
 * digit, so even a very long text cannot overflow the 64-bit accumulator.
 */
#include "StrToInt.h"

#include <cstdint>
#include <optional>

namespace platform {
namespace {

std::optional<int> hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return std::nullopt;
}

bool isDecimalDigit(QChar c)
{
    // ASCII digits only: QChar::isDigit also accepts other scripts' digits, for which subtracting
    // '0' gives wrong values.
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

std::optional<int> parseHex(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (QChar c : digits) {
        const auto digit = hexDigit(c);
        if (!digit)
            return std::nullopt;
        value = value * 16 + std::uint64_t(*digit);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    // Keeps the bit pattern: "$FFFFFFFF" gives -1.
    return int(std::uint32_t(value));
}

std::optional<int> parseDecimal(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (QChar c : text) {
        if (!isDecimalDigit(c))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > limit)
            return std::nullopt;
    }
    return int(negative ? -value : value);
}

std::optional<int> parse(QStringView text)
{
    while (!text.isEmpty() && text.front() == u' ')
        text = text.mid(1);
    // A sign is not looked for here, so "-$10" goes to parseDecimal and fails at the '$'.
    if (text.startsWith(u'$') || text.startsWith(u'x') || text.startsWith(u'X'))
        return parseHex(text.mid(1));
    if (text.startsWith(u"0x") || text.startsWith(u"0X"))
        return parseHex(text.mid(2));
    return parseDecimal(text);
}

} // namespace

int strToInt(QStringView text)
{
    if (const auto value = parse(text))
        return *value;
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text.toString()));
}

} // namespace platform
