#include "Reference.h"
#include "platform/StrToInt.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

// Any text of single-byte characters: accepted with the reference's value, or rejected with
// the message naming the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 64)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const QString qtext = QString::fromLatin1(text.data(), qsizetype(text.size()));
    const auto expected = reference::strToInt(text);
    try {
        const int value = platform::strToInt(qtext);
        if (!expected || *expected != value)
            std::abort();
    } catch (const platform::EConvertError &error) {
        if (expected)
            std::abort();
        if (error.message() != QStringLiteral("'%1' is not a valid integer value").arg(qtext))
            std::abort();
    }
    return 0;
}
