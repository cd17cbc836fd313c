#pragma once

#include <QByteArray>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace site {

// Writes a file's whole text on a thread of its own, so that a slow disk delays the file and
// never the poll or a fan command. The latest text wins: texts handed over while a write is
// under way replace one another, and only the last is written next.
class BackgroundWriter
{
public:
    // write: called on the writer's thread with each text to write.
    explicit BackgroundWriter(std::function<void(const QByteArray &)> write);
    // Writes what is still waiting, then ends the thread.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter &) = delete;
    BackgroundWriter &operator=(const BackgroundWriter &) = delete;

    void post(const QByteArray &text);
    // Waits until everything handed over so far is written.
    void flush();

private:
    void run();

    std::function<void(const QByteArray &)> m_write;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<QByteArray> m_waiting;
    bool m_writing = false;
    bool m_stopping = false;
    std::thread m_thread; // last: it starts once everything above is in place
};

} // namespace site
