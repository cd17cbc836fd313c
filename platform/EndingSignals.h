#pragma once

#include <QObject>

class QSocketNotifier;

namespace platform {

// SIGTERM, SIGINT and SIGHUP (a service stop, Ctrl-C, a hang-up of the terminal), caught the
// async-signal-safe way: the handler only writes the signal's number into a pipe, and a
// notifier on the pipe reports it from the event loop. One instance at a time; the
// destructor puts the previous handlers back.
class EndingSignals : public QObject
{
    Q_OBJECT

public:
    explicit EndingSignals(QObject *parent = nullptr);
    ~EndingSignals() override;

    // From now on the ending signals are ignored, also once this object is gone: for a
    // program that has done its ending and only winds down.
    void ignoreFromNowOn();

Q_SIGNALS:
    void arrived(int signalNumber);

private:
    int readSignal();

    int m_pipe[2] = {-1, -1};
    bool m_ignoring = false;
    QSocketNotifier *m_notifier = nullptr;
};

// A write to a pipe nobody reads any more fails instead of ending the process: called first
// thing by every program of the project.
void ignoreBrokenPipes();

// The name of an ending signal, as "SIGTERM".
const char *signalName(int signalNumber);

} // namespace platform
