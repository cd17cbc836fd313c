/*
 * Runs a writer's loop on its own thread and ends it within a bounded wait.
 */
#include "WriterThread.h"

#include <chrono>
#include <utility>

namespace site {

void WriterThread::start(std::shared_ptr<WriterShared> shared, std::function<void()> loop)
{
    m_shared = std::move(shared);
    // The lambda keeps its own reference to the shared state, so a detached thread can still lock
    // it later.
    m_thread = std::thread([shared = m_shared, loop = std::move(loop)] {
        loop();
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->exited = true;
        shared->changed.notify_all();
    });
}

void WriterThread::stop(int waitMs)
{
    if (!m_thread.joinable())
        return;
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->changed.notify_all();
    // The predicate also catches a loop that returned before this wait began.
    const bool exited = m_shared->changed.wait_for(lock, std::chrono::milliseconds(waitMs),
                                                   [this] { return m_shared->exited; });
    lock.unlock();
    if (exited)
        m_thread.join();
    else
        m_thread.detach();
}

} // namespace site
