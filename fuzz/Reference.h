#pragma once

// Second, independent statements of the rules the fuzz targets check the program against:
// written with regular expressions and the standard library, not with the program's code.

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

// The codes a stream of polls gives: every piece that ends with a line feed is a report; what
// follows the last line feed waits for the next poll if it is one to three digits and at most
// one more character, and is judged at once otherwise; what waits and gets no more bytes is
// judged then.
inline std::vector<std::optional<int>> streamCodes(const std::vector<std::string> &polls)
{
    static const std::regex unfinished(R"(^[0-9]{1,3}[\s\S]?$)");
    std::vector<std::optional<int>> codes;
    std::string waiting;
    for (const auto &poll : polls) {
        if (poll.empty()) {
            if (!waiting.empty())
                codes.push_back(replyCode(waiting));
            waiting.clear();
            continue;
        }
        std::string rest = waiting + poll;
        waiting.clear();
        for (auto lineFeed = rest.find('\n'); lineFeed != std::string::npos;
             lineFeed = rest.find('\n')) {
            codes.push_back(replyCode(rest.substr(0, lineFeed + 1)));
            rest.erase(0, lineFeed + 1);
        }
        if (std::regex_match(rest, unfinished))
            waiting = rest;
        else if (!rest.empty())
            codes.push_back(replyCode(rest));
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
