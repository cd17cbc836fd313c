#pragma once

// Second, independent statements of the rules the fuzz targets check the program against:
// written with regular expressions and the standard library, not with the program's code.

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace reference {

// Leading spaces, then a signed decimal within 32 bits, or a hexadecimal prefix and digits
// of at most 32 bits.
inline std::optional<int> strToInt(const std::string &text)
{
    static const std::regex decimal(R"(^ *([+-]?)0*([0-9]+)$)");
    static const std::regex hexadecimal(R"(^ *(\$|x|X|0x|0X)0*([0-9a-fA-F]+)$)");
    std::smatch match;
    if (std::regex_match(text, match, decimal)) {
        const std::string digits = match[2];
        if (digits.size() > 10)
            return std::nullopt;
        const long long magnitude = std::stoll(digits);
        const long long value = match[1] == "-" ? -magnitude : magnitude;
        if (value < -2147483648LL || value > 2147483647LL)
            return std::nullopt;
        return int(value);
    }
    if (std::regex_match(text, match, hexadecimal)) {
        const std::string digits = match[2];
        if (digits.size() > 8)
            return std::nullopt;
        return int(static_cast<unsigned>(std::stoul(digits, nullptr, 16)));
    }
    return std::nullopt;
}

// The code of one reply: the last two characters dropped, then one to three digits.
inline std::optional<int> replyCode(const std::string &reply)
{
    static const std::regex report(R"(^([0-9]{1,3})[\s\S]{2}$)");
    std::smatch match;
    if (!std::regex_match(reply, match, report))
        return std::nullopt;
    return std::stoi(match[1]);
}

// One poll of the line: the time it was made (milliseconds of a counter that wraps at 2^32)
// and the bytes it read.
struct Poll
{
    std::uint32_t at = 0;
    std::string bytes;
};

// The codes a stream of polls gives: every piece that ends with a line feed is a report; what
// follows the last line feed waits if it is one to three digits and at most one more
// character, and is judged at once otherwise. What waits is never judged on its own: the rest
// may come at any poll up to a second after the poll that read its last byte; a poll later
// than that gives it up as no report, and the bytes after it, up to and with the next line
// feed, are thrown away with it.
inline std::vector<std::optional<int>> streamCodes(const std::vector<Poll> &polls)
{
    static const std::regex unfinished(R"(^[0-9]{1,3}[\s\S]?$)");
    static const std::regex upToLineFeed(R"(^[^\n]*\n)");
    std::vector<std::optional<int>> codes;
    std::string waiting;
    std::uint32_t waitingSince = 0;
    bool throwingAway = false;
    for (const auto &poll : polls) {
        std::string rest = poll.bytes;
        if (!waiting.empty() && std::uint32_t(poll.at - waitingSince) > 1000u) {
            codes.emplace_back();
            waiting.clear();
            throwingAway = true;
        }
        if (throwingAway) {
            std::smatch thrown;
            if (!std::regex_search(rest, thrown, upToLineFeed))
                continue;
            rest = thrown.suffix();
            throwingAway = false;
        }
        if (rest.empty())
            continue;
        rest = waiting + rest;
        waiting.clear();
        for (auto lineFeed = rest.find('\n'); lineFeed != std::string::npos;
             lineFeed = rest.find('\n')) {
            codes.push_back(replyCode(rest.substr(0, lineFeed + 1)));
            rest.erase(0, lineFeed + 1);
        }
        if (std::regex_match(rest, unfinished)) {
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
