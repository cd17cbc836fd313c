/*
 * Tick readings go through one process-wide source pointer, which starts at the monotonic clock; a
 * scoped replacement saves and restores it, so nested ones must end in reverse order.
 */
#include "TickCount.h"

#include <chrono>

namespace platform {
namespace {

class MonotonicTicks : public TickSource
{
public:
    std::uint32_t now() override
    {
        const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
        // The cast keeps the low 32 bits: 4294967301 ms reads as 5.
        return std::uint32_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(sinceBoot).count());
    }
};

MonotonicTicks monotonicTicks;
TickSource *currentSource = &monotonicTicks;

} // namespace

std::uint32_t tickCount()
{
    return currentSource->now();
}

ScopedTickSource::ScopedTickSource(TickSource &source)
    : m_previous(currentSource)
{
    currentSource = &source;
}

ScopedTickSource::~ScopedTickSource()
{
    currentSource = m_previous;
}

} // namespace platform
