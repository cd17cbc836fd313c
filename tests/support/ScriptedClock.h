#pragma once

#include "platform/TickCount.h"

#include <cstdint>

// A tick count that starts where a test wants it (near the wrap, say) and moves on by a fixed
// step each time it is read, after an optional number of reads that do not move it.
class ScriptedClock : public platform::TickSource
{
public:
    explicit ScriptedClock(std::uint32_t start, std::uint32_t step = 1, int stillReads = 0)
        : m_now(start)
        , m_step(step)
        , m_stillReads(stillReads)
    {}

    std::uint32_t now() override
    {
        ++reads;
        const std::uint32_t current = m_now;
        if (m_stillReads > 0)
            --m_stillReads;
        else
            m_now += m_step;
        return current;
    }

    int reads = 0;

private:
    std::uint32_t m_now;
    std::uint32_t m_step;
    int m_stillReads;
};
