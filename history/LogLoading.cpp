/*
 * Reads a log on a second thread, started on construction, and passes the samples to the store
 * once that thread has finished. The reading thread fills m_result, and deliver() touches it only
 * after finished(), so it needs no lock. The destructor cancels and joins, as the thread uses
 * members of this object.
 */
#include "LogLoading.h"

#include "HistoryStore.h"
#include "site/Options.h"

#include <cstdio>

namespace history {

LogLoading::LogLoading(HistoryStore &store, const QString &path, const QString &rack,
                       QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_path(path)
{
    LogRequest request;
    request.path = path;
    request.rack = rack;
    // Rows from this moment on are left to the live recording, so that a reading present in both
    // is not taken twice.
    request.untilMs = store.liveSinceMs();
    request.fromMs = store.now() - Samples::keepMs;
    m_thread.reset(
        QThread::create([this, request] { m_result = readReadingsLog(request, &m_cancel); }));
    // finished() comes from the reading thread; this object lives on the store's.
    connect(m_thread.get(), &QThread::finished, this, &LogLoading::deliver);
    m_thread->start(QThread::LowPriority);
}

LogLoading::~LogLoading()
{
    m_cancel = true;
    m_thread->wait();
}

void LogLoading::deliver()
{
    if (!m_result.error.isEmpty()) {
        std::fprintf(stderr, "%s: cannot read the readings log %s back: %s\n", site::programName(),
                     qPrintable(m_path), qPrintable(m_result.error));
    } else if (!m_result.cancelled) {
        if (const QString summary = skippedSummary(m_path, m_result); !summary.isEmpty())
            std::fprintf(stderr, "%s: %s\n", site::programName(), qPrintable(summary));
        m_store.adoptOlder(m_result.samples);
    }
    // Nothing here needs the samples any more; the counts and the error stay for result().
    m_result.samples = Samples();
    m_finished = true;
    Q_EMIT finished();
}

} // namespace history
