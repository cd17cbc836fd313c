#pragma once

#include <cstdint>

namespace platform {

// A millisecond counter that wraps around at 2^32; waits measure differences of it.
class TickSource
{
public:
    virtual ~TickSource() = default;
    virtual std::uint32_t now() = 0;
};

// The process's tick count: the monotonic clock, unless a test has put another in place.
std::uint32_t tickCount();

// Puts a tick source in place for its own lifetime (tests start one near the wrap).
class ScopedTickSource
{
public:
    explicit ScopedTickSource(TickSource &source);
    ~ScopedTickSource();
    ScopedTickSource(const ScopedTickSource &) = delete;
    ScopedTickSource &operator=(const ScopedTickSource &) = delete;

private:
    TickSource *m_previous;
};

} // namespace platform
