#pragma once

#include "Samples.h"

#include <QObject>
#include <functional>

namespace history {

// The live history: what the monitor reports, time-stamped as it arrives and kept for 24
// hours in a Samples. Recording is all it does; whoever shows the history listens to
// recorded() only while it is shown.
class HistoryStore : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>; // milliseconds since the epoch

    explicit HistoryStore(QObject *parent = nullptr);
    // A clock of the caller's, for tests and for benchmarks that replay a day.
    explicit HistoryStore(Clock clock, QObject *parent = nullptr);

    const Samples &samples() const { return m_samples; }
    qint64 now() const { return m_clock(); }
    // When recording began: older samples (from the readings log) end here.
    qint64 liveSinceMs() const { return m_liveSinceMs; }

    void recordValue(Kind kind, int value);
    void recordLife();
    void recordSilence();
    void recordFan(Fan fan);
    void recordThreshold(const QString &text);
    // Older samples, put in front of what has been recorded since liveSinceMs().
    void adoptOlder(const Samples &older);

Q_SIGNALS:
    // Something was recorded at that time.
    void recorded(qint64 ms);
    // Samples before the live ones were added.
    void olderAdopted();

private:
    Clock m_clock;
    qint64 m_liveSinceMs;
    Samples m_samples;
};

} // namespace history
