#pragma once

#include "ServiceOptions.h"
#include "platform/JournalLog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

namespace monitor {
class RackMonitor;
}

namespace service {

// The one way the threshold changes while the service runs, whoever asks: the value is checked
// (an integer 0 to 100, by the shared conversion), handed to the monitor, which uses it from
// the next temperature on, logged with who set it, and kept in the state file so that a
// restart keeps it.
//
// The state file holds the value and the configuration's threshold it overrode. At start the
// command line's threshold wins; else the configuration's, when it differs from the one the
// file overrode (the admin changed it since), and then the file is written anew with it; else
// the file's.
class ThresholdControl : public QObject
{
    Q_OBJECT

public:
    // At most one write of the state file a second.
    static constexpr int writeGapMs = 1000;

    ThresholdControl(monitor::RackMonitor &monitor, const platform::JournalLog &log,
                     QObject *parent = nullptr);

    // Settles the value to start with. stateFile empty: nothing is persisted.
    void begin(int optionThreshold, ThresholdOrigin origin, const QString &stateFile);

    // The value text means, or false with a sentence saying why it is none.
    static bool parse(const QString &text, int &value, QString &error);
    // Puts value in force; source says who set it ("uid 1000 (alice) on the socket"). The value
    // in force already changes nothing.
    void set(int value, const QString &source);
    // Writes a change still waiting for its turn: the service is ending.
    void flush();

    bool persists() const { return !m_stateFile.isEmpty(); }
    // Why the last write of the state file failed; empty once one succeeds.
    QString keepProblem() const { return m_keepProblem; }
    int value() const { return m_value; }
    QString source() const { return m_source; }

Q_SIGNALS:
    void changed(int value, const QString &source);

private:
    void apply(int value, const QString &source);
    void write();

    monitor::RackMonitor &m_monitor;
    const platform::JournalLog &m_log;
    QString m_stateFile;
    int m_configThreshold = 60;
    int m_value = 60;
    QString m_source;
    QString m_keepProblem;
    QTimer m_writeLater;
    QElapsedTimer m_lastWrite;
    bool m_pending = false;
};

} // namespace service
