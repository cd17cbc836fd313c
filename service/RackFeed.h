#pragma once

#include "SocketServer.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>

namespace monitor {
class RackMonitor;
}

namespace service {

class LineKeeper;
class ThresholdControl;

// What the socket's clients hear and may ask: a hello and a snapshot on connecting, then one
// line per change as it happens (the figures at most once a poll), and the threshold command,
// which goes the one way every threshold change goes.
class RackFeed : public QObject
{
    Q_OBJECT

public:
    // The protocol's version: a new command or line raises the minor, a new meaning the major.
    static constexpr const char *protocolVersion = "1.0";

    struct Identity
    {
        QString rack;        // the rack's name
        QString instance;    // the configuration's base name
        QByteArray device;   // the device's path
        QString readingsLog; // empty: none
    };

    RackFeed(SocketServer &server, monitor::RackMonitor &monitor, const LineKeeper &keeper,
             ThresholdControl &threshold, Identity identity, const platform::JournalLog &log,
             QObject *parent = nullptr);

    // The last line: the service is stopping. Every client is closed after it.
    void stopping();

private:
    void welcome(SocketClient &client);
    void command(SocketClient &client, const QJsonValue &id, const QString &name,
                 const QJsonObject &line);
    void setThreshold(SocketClient &client, const QJsonValue &id, const QJsonObject &line);
    // The figures changed since they last went out: at the end of each poll, so that each goes
    // out at most once a poll, or before the fan they decided.
    void sendFigures();
    // One change line to every client; its fields are made only when a client listens.
    template<typename Fields>
    void tell(const char *type, const Fields &fields)
    {
        if (m_server.hasClients())
            queue(type, fields());
    }
    // A line of one value, {"type":TYPE,"value":VALUE}, as SocketServer::json writes it but
    // without a JSON document: the figures and the fan go out at most every poll. A text value
    // is plain ASCII that needs no escaping.
    void tellValue(const char *type, int value);
    void tellValue(const char *type, const char *text);
    void queue(const char *type, QJsonObject fields);
    // Lines of one poll go out together at its end, the rest at once.
    void queueLine(const QByteArray &line);
    void pollDone();
    QJsonObject deviceState() const;
    QJsonObject controllerState() const;
    QJsonObject thresholdState() const;
    QJsonObject snapshot() const;

    SocketServer &m_server;
    monitor::RackMonitor &m_monitor;
    const LineKeeper &m_keeper;
    ThresholdControl &m_threshold;
    const Identity m_identity;
    const platform::JournalLog &m_log;
    QString m_deviceNumber;
    QDateTime m_deviceSince;
    QDateTime m_controllerSince;
    bool m_inPoll = false;
    bool m_temperatureChanged = false;
    bool m_humidityChanged = false;
};

} // namespace service
