/*
 * Passes texts to a writer thread through a slot that holds one: post() fills it, run() empties it
 * and writes with the lock released, and flush() waits until the slot is empty and no write is
 * under way. One mutex guards the slot and the flag, and one condition carries the wake-ups.
 */
#include "BackgroundWriter.h"

#include <chrono>
#include <optional>

namespace site {

struct BackgroundWriter::Shared : WriterShared
{
    Shared(std::function<void(const QByteArray &)> write, int endWaitMs)
        : write(std::move(write))
        , endWaitMs(endWaitMs)
    {}

    void run();

    const std::function<void(const QByteArray &)> write;
    const int endWaitMs;
    std::optional<QByteArray> waiting;
    bool writing = false;
    bool givenUp = false; // a bounded flush found a write that did not finish
};

void BackgroundWriter::Shared::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return waiting || stopping; });
        // Asked before the thread may end: a text still waiting when stopping is set is written
        // first.
        if (!waiting)
            return;
        const QByteArray text = std::move(*waiting);
        waiting.reset();
        // Set under the lock that emptied the slot, so flush() never finds both clear before the
        // write.
        writing = true;
        lock.unlock();
        write(text);
        lock.lock();
        writing = false;
        changed.notify_all();
    }
}

BackgroundWriter::BackgroundWriter(std::function<void(const QByteArray &)> write, int endWaitMs)
    : m_shared(std::make_shared<Shared>(std::move(write), endWaitMs))
{
    m_thread.start(m_shared, [shared = m_shared] { shared->run(); });
}

BackgroundWriter::~BackgroundWriter()
{
    // A write already waited for in vain is not waited for again. Only this side sets givenUp.
    m_thread.stop(m_shared->givenUp ? 0 : m_shared->endWaitMs);
}

void BackgroundWriter::post(const QByteArray &text)
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->waiting = text;
    }
    m_shared->changed.notify_all();
}

bool BackgroundWriter::flush(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    const auto done = [this] { return !m_shared->waiting && !m_shared->writing; };
    if (timeoutMs < 0) {
        m_shared->changed.wait(lock, done);
        return true;
    }
    const bool flushed =
        m_shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    // Judged anew by each bounded flush: a later one that succeeds clears it.
    m_shared->givenUp = !flushed;
    return flushed;
}

} // namespace site
