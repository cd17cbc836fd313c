#pragma once

#include "monitor/RackModel.h"
#include "platform/UnixSocket.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace attach {

// A rack that a running service keeps, followed through the service's socket: the hello and
// the snapshot, then the change lines as they come. Nothing is ever sent on the rack's line,
// which is the service's; the only thing sent is a threshold command, and only when asked.
// While the service is not there, the rack counts as not connected and the socket is tried
// again every 2 s.
class AttachedRack : public monitor::RackModel
{
    Q_OBJECT

public:
    using Log = std::function<void(const QString &line)>;

    explicit AttachedRack(QString socketPath, QObject *parent = nullptr);
    ~AttachedRack() override;

    // Connects now, and again every 2 s for as long as the service is not there.
    void start() override;
    // Detaches for good: the connection is closed, and nothing more is sent or tried.
    void end() override;

    bool connected() const override { return m_connected; }
    std::optional<int> temperature() const override { return m_temperature; }
    std::optional<int> humidity() const override { return m_humidity; }
    monitor::Fan fan() const override { return m_fan; }
    QString thresholdText() const override;
    std::optional<int> threshold() const override { return m_threshold; }
    Source source() const override { return m_source; }

    // The operator's threshold text: converted as every threshold is (EConvertError when it
    // is no integer) and asked of the service as that integer.
    void setThresholdText(const QString &text) override;
    // Asks the service to take this threshold; its reply comes as thresholdAccepted or
    // thresholdRefused.
    void requestThreshold(int value);

    const QString &socketPath() const { return m_socketPath; }
    // What the last hello said: the rack's name, its readings log (empty: none), and whether
    // this user may set the threshold.
    const QString &rackName() const { return m_rackName; }
    const QString &readingsLog() const { return m_readingsLog; }
    bool mayControlThreshold() const { return m_mayControl; }
    // Between a hello and the connection's end.
    bool attached() const { return m_attached; }

    // Where the lines about the service going away go (default: standard error).
    void setLog(Log log) { m_log = std::move(log); }

    static constexpr int reconnectMs = 2000;

Q_SIGNALS:
    // A hello came: the rack's name, log and rights are known (again).
    void helloReceived();
    void thresholdAccepted(int value);
    // The service refused a threshold; message is its reason.
    void thresholdRefused(int value, const QString &message);

private:
    void tryConnect();
    void readAvailable();
    void handle(const QJsonObject &line);
    void handleReply(const QJsonObject &line);
    void applySnapshot(const QJsonObject &snapshot);
    void applyController(bool up);
    void applyTemperature(const QJsonValue &value);
    void applyHumidity(const QJsonValue &value);
    void applyFan(const QString &text);
    void applyThreshold(const QJsonValue &value);
    void setSource(Source source);
    // The connection has ended or cannot be made: says why once, shows the rack as not
    // connected and tries again in 2 s.
    void lose(const QString &why);
    void disconnectSocket();
    void say(const QString &line) const;

    const QString m_socketPath;
    platform::UniqueFd m_socket;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_retry;
    QByteArray m_in;
    Log m_log;

    bool m_started = false;
    bool m_ended = false;
    bool m_toldGone = false; // the line for the present absence has been said
    bool m_stopping = false; // the service said it stops

    QString m_rackName;
    QString m_readingsLog;
    bool m_mayControl = false;
    bool m_attached = false;

    bool m_connected = false;
    std::optional<int> m_temperature;
    std::optional<int> m_humidity;
    monitor::Fan m_fan = monitor::Fan::None;
    std::optional<int> m_threshold;
    Source m_source = Source::Attached;

    qint64 m_nextId = 1;
    std::map<qint64, int> m_pending; // command id -> the threshold asked
};

} // namespace attach
