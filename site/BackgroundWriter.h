#pragma once

#include "WriterThread.h"

#include <QByteArray>
#include <functional>
#include <memory>

namespace site {

// Writes a file's whole text on a thread of its own, so that a slow disk delays the file and
// never the poll or a fan command. The latest text wins: texts handed over while a write is
// under way replace one another, and only the last is written next.
class BackgroundWriter
{
public:
    static constexpr int defaultEndWaitMs = 2000;

    // write: called on the writer's thread with each text to write. It must own whatever it
    // uses: a write that never returns (a hung network mount) outlives the writer.
    explicit BackgroundWriter(std::function<void(const QByteArray &)> write,
                              int endWaitMs = defaultEndWaitMs);
    // Writes what is still waiting, waiting at most endWaitMs; a write that has not finished by
    // then is let go with its thread, so that it never holds the program's end.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter &) = delete;
    BackgroundWriter &operator=(const BackgroundWriter &) = delete;

    void post(const QByteArray &text);
    // Waits until everything handed over so far is written, at most timeoutMs (-1: for as long
    // as it takes). False if it is not.
    bool flush(int timeoutMs = -1);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared; // with the thread, which may outlive a hung write
    WriterThread m_thread;
};

} // namespace site
