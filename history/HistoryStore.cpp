/*
 * Puts each report into the one Samples the store keeps, and only then emits a signal, so a slot
 * called directly already finds the new state.
 */
#include "HistoryStore.h"

#include <QDateTime>

namespace history {

HistoryStore::HistoryStore(QObject *parent)
    : HistoryStore(&QDateTime::currentMSecsSinceEpoch, parent)
{}

// m_clock must stay declared before m_liveSinceMs: members are initialised in declaration order,
// and the start time is read through it.
HistoryStore::HistoryStore(Clock clock, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_liveSinceMs(m_clock())
{}

void HistoryStore::recordValue(Kind kind, int value)
{
    const qint64 ms = now();
    m_samples.addValue(kind, ms, value);
    Q_EMIT recorded(ms);
}

void HistoryStore::recordLife()
{
    const qint64 ms = now();
    m_samples.addLife(ms);
    Q_EMIT recorded(ms);
}

void HistoryStore::recordSilence()
{
    // The run ends without a time of its own; now() only dates the signal.
    m_samples.endRun();
    Q_EMIT recorded(now());
}

void HistoryStore::recordFan(Fan fan)
{
    const qint64 ms = now();
    m_samples.setFan(ms, fan);
    Q_EMIT recorded(ms);
}

void HistoryStore::recordThreshold(const QString &text)
{
    const qint64 ms = now();
    m_samples.setThreshold(ms, text);
    Q_EMIT recorded(ms);
}

void HistoryStore::adoptOlder(const Samples &older)
{
    m_samples.prependOlder(older);
    Q_EMIT olderAdopted();
}

} // namespace history
