/*
 * Turns changes in the monitor, the line keeper and the threshold into JSON lines for the socket's
 * clients, and hands their threshold commands to ThresholdControl. Device, controller, fan and
 * threshold changes are queued when they are signalled; temperature and humidity only set a flag,
 * and their values are read from the monitor's state when the poll ends or the fan changes.
 * Between reportDecoded and pollDone lines are broadcast without a flush, so one flush at the end
 * sends them together. A new client gets a hello and a snapshot, then the same change lines as the
 * others. Once the monitor has finished, controller, fan and figure lines are no longer made.
 */
#include "RackFeed.h"

#include "LineKeeper.h"
#include "ThresholdControl.h"
#include "monitor/RackMonitor.h"
#include "platform/Version.h"

#include <QJsonArray>
#include <cmath>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace service {
namespace {

QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QJsonValue orNull(const std::optional<int> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

const char *fanText(monitor::Fan fan)
{
    switch (fan) {
    case monitor::Fan::On:
        return "on";
    case monitor::Fan::Off:
        return "off";
    case monitor::Fan::None:
        break;
    }
    return "none";
}

// The start of a line of one value, up to the value.
QByteArray valueLineStart(const char *type)
{
    QByteArray line;
    line.reserve(48);
    line += R"({"type":")";
    line += type;
    line += R"(","value":)";
    return line;
}

// A line of the given type.
QJsonObject typed(const char *type, QJsonObject object)
{
    object.insert(QStringLiteral("type"), QLatin1String(type));
    return object;
}

} // namespace

RackFeed::RackFeed(SocketServer &server, monitor::RackMonitor &monitor, const LineKeeper &keeper,
                   ThresholdControl &threshold, Identity identity, const platform::JournalLog &log,
                   QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_monitor(monitor)
    , m_keeper(keeper)
    , m_threshold(threshold)
    , m_identity(std::move(identity))
    , m_log(log)
    , m_deviceSince(QDateTime::currentDateTimeUtc())
    , m_controllerSince(m_deviceSince)
{
    // The number is taken once, here, from m_identity, since the parameter has been moved from. If
    // the path is missing or is no character device, it stays empty and each hello carries null
    // for device_number.
    struct stat status;
    if (::stat(m_identity.device.constData(), &status) == 0 && S_ISCHR(status.st_mode))
        m_deviceNumber =
            QStringLiteral("%1:%2").arg(major(status.st_rdev)).arg(minor(status.st_rdev));

    m_server.setHandlers([this](SocketClient &client) { welcome(client); },
                         [this](SocketClient &client, const QJsonValue &id, const QString &name,
                                const QJsonObject &line) { command(client, id, name, line); });

    using monitor::RackMonitor;
    // The time is noted before the line is made, because controllerState() reads it. Changes that
    // come while the monitor finishes are left out.
    connect(&m_monitor, &RackMonitor::connectedChanged, this, [this] {
        if (m_monitor.isFinished())
            return;
        m_controllerSince = QDateTime::currentDateTimeUtc();
        tell("controller", [this] { return controllerState(); });
    });
    // LineKeeper updates its waiting flag and reason before it emits, so deviceState() already
    // sees the new state. The signal also comes when only the reason for waiting changes, and that
    // restarts "since" too.
    connect(&m_keeper, &LineKeeper::deviceChanged, this, [this] {
        m_deviceSince = QDateTime::currentDateTimeUtc();
        tell("device", [this] { return deviceState(); });
    });
    connect(&m_monitor, &RackMonitor::fanChanged, this, [this](monitor::Fan fan) {
        if (m_monitor.isFinished())
            return;
        // The temperature that decided it goes first.
        sendFigures();
        tellValue("fan", fanText(fan));
    });
    // Only a flag: several changes before the next sendFigures() become one line with the latest
    // value.
    connect(&m_monitor, &RackMonitor::temperatureChanged, this,
            [this] { m_temperatureChanged = true; });
    connect(&m_monitor, &RackMonitor::humidityChanged, this, [this] { m_humidityChanged = true; });
    // From here until pollDone() queueLine() holds back its flush.
    connect(&m_monitor, &RackMonitor::reportDecoded, this, [this] { m_inPoll = true; });
    connect(&m_monitor, &RackMonitor::pollDone, this, &RackFeed::pollDone);
    connect(&m_threshold, &ThresholdControl::changed, this,
            [this] { tell("threshold", [this] { return thresholdState(); }); });
}

void RackFeed::tellValue(const char *type, int value)
{
    if (!m_server.hasClients())
        return;
    // Gives, for example, {"type":"temperature","value":23}.
    QByteArray line = valueLineStart(type);
    line += QByteArray::number(value);
    line += '}';
    queueLine(line);
}

void RackFeed::tellValue(const char *type, const char *text)
{
    if (!m_server.hasClients())
        return;
    // The text goes between the quotes as it is, so a new caller must not pass one with quotes,
    // backslashes or control characters.
    QByteArray line = valueLineStart(type);
    line += '"';
    line += text;
    line += R"("})";
    queueLine(line);
}

void RackFeed::queue(const char *type, QJsonObject fields)
{
    queueLine(SocketServer::json(typed(type, std::move(fields))));
}

void RackFeed::queueLine(const QByteArray &line)
{
    // broadcast() alone does not finish the job: each path needs a flush after it, here or in
    // pollDone().
    m_server.broadcast(line);
    // One write per client per poll.
    if (!m_inPoll)
        m_server.flush();
}

void RackFeed::pollDone()
{
    // The order matters: the figures are queued while m_inPoll is still set, so they do not flush
    // one by one but leave with the poll's other lines below.
    sendFigures();
    m_inPoll = false;
    m_server.flush();
}

QJsonObject RackFeed::deviceState() const
{
    QJsonObject device{{QStringLiteral("path"), QString::fromLocal8Bit(m_identity.device)},
                       {QStringLiteral("since"), timeText(m_deviceSince)}};
    if (m_keeper.deviceOpen()) {
        device.insert(QStringLiteral("state"), QStringLiteral("open"));
    } else {
        // "gone" means the device was open at some time in this run, "waiting" that it has not
        // been opened yet. The reason is sent only in these two states.
        device.insert(QStringLiteral("state"),
                      m_keeper.everOpened() ? QStringLiteral("gone") : QStringLiteral("waiting"));
        device.insert(QStringLiteral("reason"), m_keeper.waitReason());
    }
    return device;
}

QJsonObject RackFeed::controllerState() const
{
    return {{QStringLiteral("up"), m_monitor.connected()},
            {QStringLiteral("since"), timeText(m_controllerSince)}};
}

QJsonObject RackFeed::thresholdState() const
{
    return {{QStringLiteral("value"), m_threshold.value()},
            {QStringLiteral("source"), m_threshold.source()}};
}

QJsonObject RackFeed::snapshot() const
{
    // Figures not known yet are null here, and the fan is "none" until it is decided, so a client
    // sees each key in every snapshot.
    const monitor::State &state = m_monitor.state();
    return typed("snapshot", {{QStringLiteral("device"), deviceState()},
                              {QStringLiteral("controller"), controllerState()},
                              {QStringLiteral("temperature"), orNull(state.temperature)},
                              {QStringLiteral("humidity"), orNull(state.humidity)},
                              {QStringLiteral("fan"), QLatin1String(fanText(state.fan))},
                              {QStringLiteral("threshold"), thresholdState()}});
}

void RackFeed::welcome(SocketClient &client)
{
    // Tells the client what it may do, so it need not try a command to find out. The right itself
    // is checked again in setThreshold().
    QJsonArray may{QStringLiteral("watch")};
    if (client.mayControl())
        may.append(QStringLiteral("threshold"));
    client.send(SocketServer::json(typed(
        "hello",
        {{QStringLiteral("protocol"), QLatin1String(protocolVersion)},
         {QStringLiteral("version"), QStringLiteral(RACK_VERSION)},
         {QStringLiteral("rack"), m_identity.rack},
         {QStringLiteral("instance"), m_identity.instance},
         {QStringLiteral("device"), QString::fromLocal8Bit(m_identity.device)},
         {QStringLiteral("device_number"),
          m_deviceNumber.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(m_deviceNumber)},
         {QStringLiteral("readings_log"), m_identity.readingsLog.isEmpty()
                                              ? QJsonValue(QJsonValue::Null)
                                              : QJsonValue(m_identity.readingsLog)},
         {QStringLiteral("may"), may}})));
    // The snapshot follows the hello, and gives the client the base to which later change lines
    // apply.
    client.send(SocketServer::json(snapshot()));
}

void RackFeed::sendFigures()
{
    if (m_monitor.isFinished())
        return;
    // A figure that changed to no value sends no line. The flags are cleared even when no client
    // listens: one that connects later has the value from its snapshot and needs no late line.
    const monitor::State &state = m_monitor.state();
    if (m_temperatureChanged && state.temperature)
        tellValue("temperature", *state.temperature);
    if (m_humidityChanged && state.humidity)
        tellValue("humidity", *state.humidity);
    m_temperatureChanged = m_humidityChanged = false;
}

void RackFeed::command(SocketClient &client, const QJsonValue &id, const QString &name,
                       const QJsonObject &line)
{
    if (name == QLatin1String("threshold")) {
        setThreshold(client, id, line);
        return;
    }
    // The name comes from the client, so at most 64 characters of it are sent back.
    client.send(SocketServer::errorReply(id, "unknown",
                                         QStringLiteral("no command \"%1\"").arg(name.left(64))));
}

void RackFeed::setThreshold(SocketClient &client, const QJsonValue &id, const QJsonObject &line)
{
    // The right is checked before the value is looked at, so a client that may only watch gets
    // "denied" whatever it sent.
    if (!client.mayControl()) {
        // One warning per client; the rest are counted when it goes.
        if (client.refused++ == 0)
            m_log.warning(QStringLiteral("client %1 may only watch: its threshold command is "
                                         "refused")
                              .arg(client.who()));
        client.send(SocketServer::errorReply(
            id, "denied",
            QStringLiteral("only root and the group %1 may set the threshold")
                .arg(QLatin1String(SocketServer::operatorGroup))));
        return;
    }
    // A number or a text, converted as every threshold is.
    const QJsonValue given = line.value(QStringLiteral("value"));
    // 55 becomes "55" and is then judged by the same parser as a text. 55.5, true or a missing
    // value leave the text empty. The bound of 1e15 comes first because converting a double
    // outside the range of qint64 is undefined; below it whole numbers are exact.
    QString text;
    if (given.isString())
        text = given.toString();
    else if (given.isDouble() && std::abs(given.toDouble()) < 1e15 &&
             given.toDouble() == std::floor(given.toDouble()))
        text = QString::number(qint64(given.toDouble()));
    int value = 0;
    QString error;
    // An empty text that was given as a string passes on to parse(), whose error then answers it;
    // this reply is for values that are neither a text nor a whole number within the bound.
    if (text.isEmpty() && !given.isString()) {
        client.send(SocketServer::errorReply(
            id, "invalid", QStringLiteral("the threshold is an integer 0 to 100 in \"value\"")));
        return;
    }
    if (!ThresholdControl::parse(text, value, error)) {
        client.send(SocketServer::errorReply(id, "invalid", error));
        return;
    }
    // The source names the client, and thresholdState() shows what ThresholdControl reports as the
    // source to all clients.
    m_threshold.set(value, QStringLiteral("%1 on the socket").arg(client.who()));
    // In force either way; the reply says so when a restart would lose it.
    const QString problem = m_threshold.persists() ? m_threshold.keepProblem() : QString();
    client.send(problem.isEmpty()
                    ? SocketServer::reply(id)
                    : SocketServer::reply(id, {{QStringLiteral("kept"), false},
                                               {QStringLiteral("message"), problem}}));
}

void RackFeed::stopping()
{
    // Daemon::stop() calls this after the keeper has stopped and before the monitor ends, so
    // clients hear of the stop before the line is closed down.
    m_server.closeAll(SocketServer::json(typed("stopping", {})));
}

} // namespace service
