#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace site {

// What a writer's thread shares with its owner, kept alive by both: the lock the writer's state
// is kept under, the signal of a change to it, and the two ends of the thread's life. A
// writer's own state derives from it.
struct WriterShared
{
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false; // the owner ends: the loop is to write what waits and return
    bool exited = false;   // the loop has returned
};

// The thread a writer writes its file on, so that a slow disk delays the file and never the
// poll. Its loop runs until it sees stopping; the end waits for it a bounded time and then
// lets it go together with the shared state, so that a write that never returns (a hung
// network mount) never holds the program's end.
class WriterThread
{
public:
    WriterThread() = default;
    // An owner stops the thread itself, with its own bound; this only keeps a thread still
    // running from ending the program, without waiting for it.
    ~WriterThread() { stop(0); }
    WriterThread(const WriterThread &) = delete;
    WriterThread &operator=(const WriterThread &) = delete;

    // Runs loop on a thread of its own. loop owns what it uses (shared among it) and returns
    // once it sees shared->stopping.
    void start(std::shared_ptr<WriterShared> shared, std::function<void()> loop);
    bool running() const { return m_thread.joinable(); }
    // Sets stopping and waits at most waitMs for the loop to return: the thread is joined when
    // it has, and let go when it has not. Nothing when the thread is not running.
    void stop(int waitMs);

private:
    std::shared_ptr<WriterShared> m_shared;
    std::thread m_thread;
};

} // namespace site
