/*
 * Keeps a rack's state in step with a service that sends newline-ended JSON over a local socket.
 * Bytes pass from the socket notifier to readAvailable, which cuts them into lines, then to
 * handle, which picks by type an apply method that stores and signals the value. A failed connect
 * or send, or the connection's end, goes to lose, which drops the socket and arms the retry timer
 * that connects again. Threshold requests travel the other way and wait in m_pending for the reply
 * with their id. After end() no connection is tried again.
 */
#include "AttachedRack.h"

#include "platform/StrToInt.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <cstdio>

namespace attach {
namespace {

// A local connection is made at once or refused; this only bounds a listener whose queue
// is full.
constexpr int connectMs = 1000;
// Far more than any line the service sends; more waiting unread is no service.
constexpr qsizetype longestInput = 1 << 20;

} // namespace

AttachedRack::AttachedRack(QString socketPath, QObject *parent)
    : RackModel(parent)
    , m_socketPath(std::move(socketPath))
{
    m_retry.setInterval(reconnectMs);
    // One shot for each loss: a try that fails comes back to lose(), which arms the timer again.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &AttachedRack::tryConnect);
}

AttachedRack::~AttachedRack()
{
    disconnectSocket();
}

void AttachedRack::start()
{
    if (m_started || m_ended)
        return;
    m_started = true;
    tryConnect();
}

void AttachedRack::end()
{
    // Set first, since tryConnect and lose both test it. The last readings and m_connected stay as
    // they were, and nothing is signalled.
    m_ended = true;
    m_retry.stop();
    disconnectSocket();
}

QString AttachedRack::thresholdText() const
{
    return m_threshold ? QString::number(*m_threshold) : QString();
}

void AttachedRack::setThresholdText(const QString &text)
{
    requestThreshold(platform::strToInt(text));
}

void AttachedRack::requestThreshold(int value)
{
    // With no connection the request is dropped, and neither thresholdAccepted nor
    // thresholdRefused follows.
    if (!m_socket.isValid())
        return;
    const qint64 id = m_nextId++;
    const QJsonObject command{{QStringLiteral("id"), id},
                              {QStringLiteral("command"), QStringLiteral("threshold")},
                              {QStringLiteral("value"), value}};
    if (!platform::unix_socket::sendAll(
            m_socket.get(), QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n')) {
        lose(QStringLiteral("the connection failed"));
        return;
    }
    // Recorded only after a full send. The reply cannot be missed, because replies are taken in
    // readAvailable and not here.
    m_pending[id] = value;
}

void AttachedRack::tryConnect()
{
    if (m_ended || m_socket.isValid())
        return;
    QString error;
    platform::UniqueFd socket =
        platform::unix_socket::connectTo(QFile::encodeName(m_socketPath), connectMs, error);
    if (!socket.isValid()) {
        lose(QStringLiteral("no service answers at %1 (%2)").arg(m_socketPath, error));
        return;
    }
    m_socket = std::move(socket);
    m_in.clear();
    // disconnectSocket leaves this flag alone, so it is cleared here; otherwise a later sudden
    // loss would be told as an orderly stop.
    m_stopping = false;
    m_notifier = std::make_unique<QSocketNotifier>(m_socket.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &AttachedRack::readAvailable);
}

void AttachedRack::readAvailable()
{
    using platform::unix_socket::Received;
    Received got;
    while ((got = platform::unix_socket::receiveInto(m_socket.get(), m_in)) == Received::Some) {
        // Lines are cut only after this loop, so the limit of 1048576 bytes covers everything
        // waiting, finished lines included.
        if (m_in.size() > longestInput) {
            lose(QStringLiteral("the service at %1 sends no lines").arg(m_socketPath));
            return;
        }
    }
    // The lines that came before the end are taken first: "stopping" comes last of all.
    qsizetype start = 0;
    // With "AB\nCD\nE" in the buffer, end is 2 and then 5, start becomes 3 and then 6, and "E" is
    // left for the next read.
    for (qsizetype end; (end = m_in.indexOf('\n', start)) >= 0; start = end + 1) {
        // fromRawData makes a view and no copy, so m_in must stay unchanged until the line is
        // parsed.
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromRawData(m_in.constData() + start, end - start));
        // A line that is not a JSON object is skipped, and the connection goes on.
        if (document.isObject())
            handle(document.object());
        // A line handled may have ended the connection, and with it this buffer's use.
        if (!m_socket.isValid())
            return;
    }
    m_in.remove(0, start);
    if (got == Received::Ended)
        lose(m_stopping ? QStringLiteral("the service at %1 stopped").arg(m_socketPath)
                        : QStringLiteral("the service at %1 has gone").arg(m_socketPath));
}

void AttachedRack::handle(const QJsonObject &line)
{
    const QString type = line.value(QStringLiteral("type")).toString();
    const QJsonValue value = line.value(QStringLiteral("value"));
    if (type == QLatin1String("hello")) {
        m_rackName = line.value(QStringLiteral("rack")).toString();
        m_readingsLog = line.value(QStringLiteral("readings_log")).toString();
        m_mayControl = line.value(QStringLiteral("may"))
                           .toArray()
                           .contains(QJsonValue(QStringLiteral("threshold")));
        m_attached = true;
        m_retry.stop();
        // Only a hello resets this, not a mere connect, so a service that accepts and then refuses
        // every try is reported once.
        m_toldGone = false;
        // The name, the rights and the source are all set before helloReceived, so its slots read
        // the new values.
        setSource(Source::Attached);
        Q_EMIT helloReceived();
    } else if (type == QLatin1String("snapshot")) {
        applySnapshot(line);
    } else if (type == QLatin1String("controller")) {
        applyController(line.value(QStringLiteral("up")).toBool());
    } else if (type == QLatin1String("device")) {
        // Without its device the controller cannot answer, whatever the watchdog says yet.
        if (line.value(QStringLiteral("state")).toString() != QLatin1String("open"))
            applyController(false);
    } else if (type == QLatin1String("temperature")) {
        applyTemperature(value);
    } else if (type == QLatin1String("humidity")) {
        applyHumidity(value);
    } else if (type == QLatin1String("fan")) {
        applyFan(value.toString());
    } else if (type == QLatin1String("threshold")) {
        applyThreshold(value);
    } else if (type == QLatin1String("reply")) {
        handleReply(line);
    } else if (type == QLatin1String("stopping")) {
        m_stopping = true;
    } else if (type == QLatin1String("error")) {
        lose(QStringLiteral("the service at %1 refused this window: %2")
                 .arg(m_socketPath, line.value(QStringLiteral("message")).toString()));
    }
}

void AttachedRack::handleReply(const QJsonObject &line)
{
    // A missing or non-integer id becomes -1, which matches no request because ids count up from
    // 1.
    const auto pending = m_pending.find(line.value(QStringLiteral("id")).toInteger(-1));
    if (pending == m_pending.end())
        return;
    const int value = pending->second;
    // The value is copied and the entry erased before signalling, so a slot may ask for another
    // threshold or cause m_pending to be cleared.
    m_pending.erase(pending);
    if (line.value(QStringLiteral("ok")).toBool())
        Q_EMIT thresholdAccepted(value);
    else
        Q_EMIT thresholdRefused(value, line.value(QStringLiteral("message")).toString());
}

void AttachedRack::applySnapshot(const QJsonObject &snapshot)
{
    const QJsonObject device = snapshot.value(QStringLiteral("device")).toObject();
    const bool deviceOpen =
        device.value(QStringLiteral("state")).toString() == QLatin1String("open");
    // Up needs both an open device and a controller reported up; a missing field counts as down.
    applyController(deviceOpen && snapshot.value(QStringLiteral("controller"))
                                      .toObject()
                                      .value(QStringLiteral("up"))
                                      .toBool());
    applyTemperature(snapshot.value(QStringLiteral("temperature")));
    applyHumidity(snapshot.value(QStringLiteral("humidity")));
    applyFan(snapshot.value(QStringLiteral("fan")).toString());
    applyThreshold(
        snapshot.value(QStringLiteral("threshold")).toObject().value(QStringLiteral("value")));
}

void AttachedRack::applyController(bool up)
{
    const bool changed = up != m_connected;
    m_connected = up;
    if (changed)
        Q_EMIT connectedChanged(up);
    // Said each time it is found down, so that a window attaching to a silent controller
    // shows it so at once.
    if (!up)
        Q_EMIT controllerLost();
    else if (changed)
        Q_EMIT signOfLife(Sign::Presence, 0);
}

void AttachedRack::applyTemperature(const QJsonValue &value)
{
    // A null or missing value forgets the reading without a signal.
    if (!value.isDouble()) {
        m_temperature.reset();
        return;
    }
    m_temperature = value.toInt();
    // Signalled even when the number repeats, unlike the fan and the threshold, because every
    // report is also a sign of life.
    Q_EMIT temperatureChanged(*m_temperature);
    Q_EMIT signOfLife(Sign::Temperature, *m_temperature);
}

void AttachedRack::applyHumidity(const QJsonValue &value)
{
    if (!value.isDouble()) {
        m_humidity.reset();
        return;
    }
    m_humidity = value.toInt();
    Q_EMIT humidityChanged(*m_humidity);
    Q_EMIT signOfLife(Sign::Humidity, *m_humidity);
}

void AttachedRack::applyFan(const QString &text)
{
    // Any text but "on" and "off", the empty one included, means None.
    const monitor::Fan fan = text == QLatin1String("on")    ? monitor::Fan::On
                             : text == QLatin1String("off") ? monitor::Fan::Off
                                                            : monitor::Fan::None;
    if (fan == m_fan)
        return;
    m_fan = fan;
    Q_EMIT fanChanged(fan);
}

void AttachedRack::applyThreshold(const QJsonValue &value)
{
    // Anything but a number leaves the last threshold standing, where a temperature would be
    // forgotten.
    if (!value.isDouble())
        return;
    const int threshold = value.toInt();
    // An unset threshold equals no integer, so the first one is signalled even if it is 0.
    if (m_threshold == threshold)
        return;
    m_threshold = threshold;
    Q_EMIT thresholdChanged(thresholdText());
}

void AttachedRack::setSource(Source source)
{
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT sourceChanged(source);
}

void AttachedRack::lose(const QString &why)
{
    disconnectSocket();
    if (m_ended)
        return;
    if (!m_toldGone) {
        m_toldGone = true;
        say(QStringLiteral("%1; the rack shows as not connected, trying again every %2 s")
                .arg(why)
                .arg(reconnectMs / 1000));
    }
    // Changed before applyController, so slots of controllerLost already see that the service is
    // gone. The readings, fan and threshold keep their last values.
    setSource(Source::ServiceGone);
    applyController(false);
    m_retry.start();
}

void AttachedRack::disconnectSocket()
{
    m_attached = false;
    m_mayControl = false;
    // The notifier goes before the descriptor it watches is closed.
    m_notifier.reset();
    m_socket.reset();
    m_in.clear();
    // Requests still waiting are forgotten, with no signal for them.
    m_pending.clear();
}

void AttachedRack::say(const QString &line) const
{
    if (m_log) {
        m_log(line);
        return;
    }
    std::fprintf(stderr, "Solvek_p: %s\n", qPrintable(line));
    std::fflush(stderr);
}

} // namespace attach
