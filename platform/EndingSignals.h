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

    // Takes the signals that have arrived and not been reported yet, without the event loop:
    // for work that keeps the loop waiting, such as the close burst. True if there was one.
    bool takeArrived();

Q_SIGNALS:
    void arrived(int signalNumber);

private:
    int readSignal();

    int m_pipe[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
};

// The name of an ending signal, as "SIGTERM".
const char *signalName(int signalNumber);

} // namespace platform
