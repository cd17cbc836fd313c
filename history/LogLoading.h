#pragma once

#include "ReadingsLogReader.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>

namespace history {

class HistoryStore;

// Reads the last 24 hours of a readings log on a thread of its own, so that neither the
// window nor the polls wait for a large file, and hands them to the store on the store's
// thread. What was skipped is said in one line on standard error. Destroying it stops the
// reading between two blocks of the file and joins the thread.
class LogLoading : public QObject
{
    Q_OBJECT

public:
    LogLoading(HistoryStore &store, const QString &path, const QString &rack,
               QObject *parent = nullptr);
    ~LogLoading() override;

    bool isFinished() const { return m_finished; }
    const LoadedLog &result() const { return m_result; }

Q_SIGNALS:
    // The rows read are in the store now (or the file could not be read).
    void finished();

private:
    void deliver();

    HistoryStore &m_store;
    QString m_path;
    std::atomic_bool m_cancel{false};
    LoadedLog m_result; // written by the thread, read once it has finished
    std::unique_ptr<QThread> m_thread;
    bool m_finished = false;
};

} // namespace history
