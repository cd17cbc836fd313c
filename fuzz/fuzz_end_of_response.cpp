#include "Reference.h"
#include "serial/EndOfResponse.h"

#include <cstdint>
#include <cstdlib>

// Any marker text decodes as the reference does, falling back to the text itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 128)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const QByteArray decoded =
        serial::decodeEndOfResponse(QByteArray(text.data(), qsizetype(size)));
    if (decoded.toStdString() != reference::endOfResponse(text))
        std::abort();
    return 0;
}
