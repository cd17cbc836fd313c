/*
 * Aborts, which the fuzzer reports as a crash, when the program's decoding of any byte string
 * disagrees with the reference's code for it, or with the range and value its kind allows.
 */
#include "Reference.h"
#include "monitor/Protocol.h"

#include <cstdint>
#include <cstdlib>

using protocol::ReadingKind;

// Every reply gives one of the defined kinds, and the one the reference rule says.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string reply(reinterpret_cast<const char *>(data), size);
    const auto reading = protocol::decodeReply(QByteArrayView(data, qsizetype(size)));
    const auto code = reference::replyCode(reply);
    if (!code) {
        if (reading.kind != ReadingKind::NoReading || reading.code != -1 || reading.value != -1)
            std::abort();
        return 0;
    }
    if (reading.code != *code)
        std::abort();
    switch (reading.kind) {
    case ReadingKind::Connected:
        if (*code != 0 || reading.value != -1)
            std::abort();
        break;
    case ReadingKind::Temperature:
        if (*code < 1 || *code > 99 || reading.value != *code)
            std::abort();
        break;
    case ReadingKind::Humidity:
        // Humidity is carried as 100 more than the figure: "165" and two closing bytes must give
        // code 165 and value 65.
        if (*code < 100 || *code > 199 || reading.value != *code - 100)
            std::abort();
        break;
    case ReadingKind::Ignored:
        if (*code < 200 || reading.value != -1)
            std::abort();
        break;
    default:
        std::abort();
    }
    // Three digits reach 999, but codes from 200 up must not count as a sign of life.
    if (reading.isSignOfLife() != (*code <= 199))
        std::abort();
    return 0;
}
