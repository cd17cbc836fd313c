#pragma once

#include "LineKeeper.h"
#include "RackFeed.h"
#include "ServiceOptions.h"
#include "SocketServer.h"
#include "ThresholdControl.h"
#include "monitor/Ending.h"
#include "monitor/RackMonitor.h"
#include "platform/JournalLog.h"
#include "platform/SystemdNotify.h"
#include "site/Session.h"

#include <QObject>
#include <memory>

namespace service {

// rack-monitord: the monitor core with its roles set for a service nobody watches. No window
// and no box; the line is kept (LineKeeper); SIGTERM and SIGINT end it with the close burst,
// SIGHUP has the readings log check its path; systemd hears how it stands; one log line per event.
// Local clients watch the rack, and operators set its threshold, on its socket.
class Daemon : public QObject
{
    Q_OBJECT

public:
    explicit Daemon(const ServiceOptions &options, QObject *parent = nullptr);

    // Creates the outputs and starts monitoring once the event loop runs. False, with the
    // reason, when an output cannot be created.
    bool begin(QString &error);

    // The state in a few words, as systemd shows it.
    QString statusText() const;

private:
    monitor::RackMonitor::Roles roles();
    void stop();
    void hangUp();
    void logConnected(bool connected);
    void logFan(monitor::Fan fan);
    // The socket to serve and the state file to keep, as the options and systemd say; false,
    // with the reason, when the socket cannot be served or the state folder is none.
    bool serveSocket(QString &error);
    bool findStateFile(QString &stateFile, QString &error) const;

    ServiceOptions m_options;
    QByteArray m_devicePath;
    platform::JournalLog m_log;
    platform::SystemdNotify m_notify;
    monitor::RackMonitor m_monitor;
    site::Session m_outputs;
    LineKeeper m_keeper;
    ThresholdControl m_threshold;
    SocketServer m_server;
    std::unique_ptr<RackFeed> m_feed;
    std::unique_ptr<monitor::Ending> m_ending;
    bool m_everConnected = false;
};

} // namespace service
