#include "Reference.h"
#include "monitor/ReportStream.h"

#include <cstdint>
#include <cstdlib>

// A byte stream cut into polls gives the readings the reference rule says, in order. Each
// poll is a length byte (0 to 15: an empty poll is silence on the line) and that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> polls;
    for (std::size_t at = 0; at < size;) {
        const std::size_t wanted = data[at++] % 16;
        const std::size_t length = std::min(wanted, size - at);
        polls.emplace_back(reinterpret_cast<const char *>(data + at), length);
        at += length;
    }

    protocol::ReportStream stream;
    std::vector<std::optional<int>> codes;
    for (const auto &poll : polls) {
        for (const auto &reading :
             stream.take(QByteArrayView(poll.data(), qsizetype(poll.size())))) {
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
