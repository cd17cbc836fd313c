#pragma once

// Second, independent statements of the rules the fuzz targets check the program against:
// written character by character with the standard library, not with the program's code, and
// without regular expressions, whose matching would take most of each run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

inline bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline std::optional<int> hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

// Leading spaces, then a signed decimal within 32 bits, or a hexadecimal prefix ($, x, X, 0x
// or 0X) and digits of at most 32 bits; leading zeros do not count.
inline std::optional<int> strToInt(const std::string &text)
{
    std::size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos)
        return std::nullopt;
    std::size_t prefix = 0;
    if (text[at] == '$' || text[at] == 'x' || text[at] == 'X')
        prefix = 1;
    else if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0)
        prefix = 2;
    if (prefix > 0) {
        const std::string digits = text.substr(at + prefix);
        if (digits.empty())
            return std::nullopt;
        std::uint64_t value = 0;
        int significant = 0;
        for (const char c : digits) {
            const auto digit = hexDigitValue(c);
            if (!digit)
                return std::nullopt;
            if (value != 0 || *digit != 0)
                ++significant;
            value = value * 16 + std::uint64_t(*digit);
            if (significant > 8)
                return std::nullopt;
        }
        return int(static_cast<std::uint32_t>(value));
    }
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') {
        negative = text[at] == '-';
        ++at;
    }
    if (at == text.size())
        return std::nullopt;
    std::int64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        if (!isDecimalDigit(text[at]))
            return std::nullopt;
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > 2147483648LL)
            return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > 2147483647LL)
        return std::nullopt;
    return int(value);
}

// The code of one reply: the last two characters, whatever they are, dropped; then one to
// three digits and nothing else.
inline std::optional<int> replyCode(std::string_view reply)
{
    if (reply.size() < 3 || reply.size() > 5)
        return std::nullopt;
    int code = 0;
    for (std::size_t i = 0; i + 2 < reply.size(); ++i) {
        if (!isDecimalDigit(reply[i]))
            return std::nullopt;
        code = code * 10 + (reply[i] - '0');
    }
    return code;
}

// Whether a piece without a line feed may still become a report: one to three digits, and
// at most one more character of any kind.
inline bool mayBeUnfinished(std::string_view piece)
{
    if (piece.empty() || piece.size() > 4)
        return false;
    const std::size_t digitsNeeded = piece.size() == 1 ? 1 : piece.size() - 1;
    for (std::size_t i = 0; i < digitsNeeded; ++i) {
        if (!isDecimalDigit(piece[i]))
            return false;
    }
    return true;
}

// One poll of the line: the time it was made (milliseconds of a counter that wraps at 2^32)
// and the bytes it read.
struct Poll
{
    std::uint32_t at = 0;
    std::string bytes;
};

// Where the report at the front of text ends (the length of the report), or nothing when its
// end has not come: one to three digits and two characters, one of them a line feed; a line
// feed straight after the digits is the first of the two, any other ends the report.
inline std::optional<std::size_t> reportLength(std::string_view text)
{
    std::size_t digits = 0;
    while (digits < text.size() && digits < 3 && isDecimalDigit(text[digits]))
        ++digits;
    if (digits > 0 && digits < text.size() && text[digits] == '\n') {
        if (digits + 1 == text.size())
            return std::nullopt;
        // A digit after the line feed starts the next report.
        return isDecimalDigit(text[digits + 1]) ? digits + 1 : digits + 2;
    }
    const auto lineFeed = text.find('\n');
    if (lineFeed == std::string_view::npos)
        return std::nullopt;
    return lineFeed + 1;
}

// The codes a stream of polls gives: every report whose end has come (see reportLength) is
// judged; what follows the last one waits if it is one to three digits and at most one more
// character, and is judged at once otherwise. After a piece that is no report and ends with
// a line feed, the next character goes with it if it is a CR or an LF. What waits is never
// judged on its own: the rest may come at any poll up to a second after the poll that read its
// last byte; a poll later than that gives it up as no report, and what would have been the
// rest of it is thrown away: when it ended with a line feed, a CR or LF that comes next; else
// the bytes up to and with the next line feed, but no more of them than make five with it.
inline std::vector<std::optional<int>> streamCodes(const std::vector<Poll> &polls)
{
    std::vector<std::optional<int>> codes;
    std::string waiting; // at most four bytes
    std::uint32_t waitingSince = 0;
    std::size_t throwAway = 0; // bytes that may still be thrown away as the lost report's rest
    bool noiseEnded = false;   // the last piece was no report, and its line feed ended its poll
    std::string joined;
    for (const auto &poll : polls) {
        std::string_view rest = poll.bytes;
        if (!waiting.empty() && std::uint32_t(poll.at - waitingSince) > 1000u) {
            codes.emplace_back();
            if (waiting.back() == '\n')
                noiseEnded = true;
            else
                throwAway = 5 - waiting.size();
            waiting.clear();
        }
        while (throwAway > 0 && !rest.empty()) {
            const char thrown = rest.front();
            rest.remove_prefix(1);
            --throwAway;
            if (thrown == '\n') {
                throwAway = 0;
                noiseEnded = true;
            }
        }
        if (rest.empty())
            continue;
        if (noiseEnded) {
            if (rest.front() == '\r' || rest.front() == '\n')
                rest.remove_prefix(1);
            noiseEnded = false;
        }
        if (!waiting.empty()) {
            joined = waiting;
            joined += rest;
            rest = joined;
            waiting.clear();
        }
        for (auto length = reportLength(rest); length; length = reportLength(rest)) {
            const auto code = replyCode(rest.substr(0, *length));
            codes.push_back(code);
            rest.remove_prefix(*length);
            if (code)
                continue;
            if (rest.empty())
                noiseEnded = true;
            else if (rest.front() == '\r' || rest.front() == '\n')
                rest.remove_prefix(1);
        }
        if (mayBeUnfinished(rest)) {
            waiting = rest;
            waitingSince = poll.at;
        } else if (!rest.empty()) {
            codes.push_back(replyCode(rest));
        }
    }
    return codes;
}

// The "#" notation: literal characters up to the first "#", then codes separated by "#";
// every code but a trailing empty one must convert, or the text stands as it is.
inline std::string endOfResponse(const std::string &text)
{
    const auto firstHash = text.find('#');
    if (firstHash == std::string::npos)
        return text;
    std::string marker = text.substr(0, firstHash);
    std::string rest = text.substr(firstHash + 1);
    std::size_t start = 0;
    for (;;) {
        const auto hash = rest.find('#', start);
        const std::string code =
            rest.substr(start, hash == std::string::npos ? std::string::npos : hash - start);
        const bool last = hash == std::string::npos;
        if (!(last && code.empty())) {
            const auto value = strToInt(code);
            if (!value)
                return text;
            marker += char(*value & 0xFF);
        }
        if (last)
            return marker;
        start = hash + 1;
    }
}

} // namespace reference
