#include "BackgroundWriter.h"

namespace site {

BackgroundWriter::BackgroundWriter(std::function<void(const QByteArray &)> write)
    : m_write(std::move(write))
    , m_thread([this] { run(); })
{}

BackgroundWriter::~BackgroundWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void BackgroundWriter::post(const QByteArray &text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting = text;
    }
    m_changed.notify_all();
}

void BackgroundWriter::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_waiting && !m_writing; });
}

void BackgroundWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_waiting || m_stopping; });
        if (!m_waiting)
            return;
        const QByteArray text = std::move(*m_waiting);
        m_waiting.reset();
        m_writing = true;
        lock.unlock();
        m_write(text);
        lock.lock();
        m_writing = false;
        m_changed.notify_all();
    }
}

} // namespace site
