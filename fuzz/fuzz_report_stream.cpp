#include "Reference.h"
#include "monitor/ReportStream.h"

#include <cstdint>
#include <cstdlib>

// A byte stream cut into polls gives the readings the reference rule says, in order. Each
// poll is a head byte and as many bytes as its low four bits say (0 to 15: an empty poll is
// silence on the line); its high four bits are the time since the last poll in tenths of a
// second (0 to 1.5 s). The clock starts just below its wrap at 2^32.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<reference::Poll> polls;
    polls.reserve(size);
    std::uint32_t now = 0xFFFFF000u;
    for (std::size_t at = 0; at < size;) {
        const std::uint8_t head = data[at++];
        const std::size_t length = std::min(std::size_t(head % 16), size - at);
        now += std::uint32_t(head / 16) * 100u;
        polls.push_back({now, std::string(reinterpret_cast<const char *>(data + at), length)});
        at += length;
    }

    protocol::ReportStream stream;
    std::vector<std::optional<int>> codes;
    codes.reserve(size);
    for (const auto &poll : polls) {
        for (const auto &reading : stream.take(
                 QByteArrayView(poll.bytes.data(), qsizetype(poll.bytes.size())), poll.at)) {
            if (reading.kind == protocol::ReadingKind::NoReading)
                codes.emplace_back();
            else
                codes.emplace_back(reading.code);
        }
        if (stream.pending().size() > 4)
            std::abort();
    }
    if (codes != reference::streamCodes(polls))
        std::abort();
    return 0;
}
