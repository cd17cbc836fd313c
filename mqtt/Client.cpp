/*
 * Keeps one broker connection going on Qt's event loop by driving libmosquitto step by step,
 * without the library's own thread. Control runs from start() through the look-up to connectTo(),
 * which makes one library instance per attempt; from then on socket notifiers and timers call the
 * library. The library's callbacks only record what happened in members, and afterLibraryCall()
 * acts on those records once the library has returned. Every failure goes to connectionEnded(),
 * which tries the next address or waits and starts again. finish() ends all this for good and does
 * its last exchange in a loop of its own.
 */
#include "Client.h"

#include "TlsContext.h"
#include "platform/SocketWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <mutex>

namespace mqtt {
namespace {

constexpr int keepAliveSeconds = 30;
// The library's keep-alive pings, due every keepAliveSeconds: looked after a few times in
// each, not every second, since each look is a wake-up of the loop.
constexpr int housekeepingMilliseconds = 5000;
// A broker that takes the connection but never answers it is given up after this long.
constexpr int connectMilliseconds = 10000;

// Called by every constructor; the flag lets the first client set the library up and makes the
// later ones pass straight through, from several threads too.
void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// A library's message as part of a line: no full stop, and a capital only where it belongs
// ("TLS" and "OpenSSL", not "The").
QString withoutFullStop(QString text)
{
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // Examples: "The file is missing." becomes "the file is missing", "TLS" stays because its
    // second letter is a capital, and "OpenSSL" stays because a capital follows later in the word.
    // The std::min keeps the search within an empty first word.
    const QString firstWord = text.section(QLatin1Char(' '), 0, 0);
    const bool capitalOnly =
        std::none_of(firstWord.begin() + std::min<qsizetype>(1, firstWord.size()), firstWord.end(),
                     [](QChar c) { return c.isUpper(); });
    if (text.size() > 1 && text.at(0).isUpper() && text.at(1).isLower() && capitalOnly)
        text[0] = text.at(0).toLower();
    return text;
}

} // namespace

Client::Client(BrokerSettings broker, Will will, QObject *parent)
    : QObject(parent)
    , m_broker(std::move(broker))
    , m_will(std::move(will))
    , m_delay(m_firstDelay)
{
    m_protocol = MQTT_PROTOCOL_V5;
    initialiseLibrary();
    // A context that cannot be made is not reported here: the reason stays in m_tlsError until
    // start() finds m_tls empty and names it.
    if (m_broker.tls) {
        m_tls = TlsContext::create(m_broker.host, m_broker.caFile, m_tlsError);
    }
    m_housekeeping.setInterval(housekeepingMilliseconds);
    connect(&m_housekeeping, &QTimer::timeout, this, &Client::housekeeping);
    m_retry.setSingleShot(true);
    // The retry comes back through start(), so a host name is looked up afresh for each round of
    // attempts.
    connect(&m_retry, &QTimer::timeout, this, &Client::start);
    m_connectDeadline.setSingleShot(true);
    m_connectDeadline.setInterval(connectMilliseconds);
    // Runs from connectTo() until the broker accepts the connection, so it covers the TCP
    // connection, the TLS handshake and the MQTT answer together. Each address gets the full time,
    // since dropInstance() stops the timer and the next connectTo() starts it again.
    connect(&m_connectDeadline, &QTimer::timeout, this, [this] {
        connectionEnded(QStringLiteral("no answer within %1 s").arg(connectMilliseconds / 1000));
    });
}

// Ends without a goodbye: a broker still connected then publishes the will itself. Call finish()
// first for an orderly end.
Client::~Client()
{
    if (m_lookup >= 0)
        QHostInfo::abortHostLookup(m_lookup);
    dropInstance();
}

// Counts from the next wait; a retry timer already running keeps its old time.
void Client::setRetryDelays(int firstMilliseconds, int longestMilliseconds)
{
    m_firstDelay = m_delay = firstMilliseconds;
    m_longestDelay = longestMilliseconds;
}

// Does nothing while an attempt or a connection exists, and nothing after finish(). While a retry
// is being waited for, it goes ahead at once.
void Client::start()
{
    if (m_phase == Phase::Finished || m_phase == Phase::LookingUp || m_phase == Phase::Connecting ||
        m_phase == Phase::Connected)
        return;
    // No retry is set up here: the context is made only in the constructor, so trying again would
    // meet the same error.
    if (m_broker.tls && !m_tls) {
        report(true,
               QStringLiteral("MQTT: no TLS for %1: %2").arg(m_broker.displayUrl(), m_tlsError));
        return;
    }
    m_address = 0;
    // A numeric address needs no look-up. It becomes the only entry of the list, so
    // tryNextAddress() has nothing further to offer.
    if (!QHostAddress(m_broker.host).isNull()) {
        m_addresses = {m_broker.host};
        connectTo(m_broker.host);
        return;
    }
    // Set before the look-up begins, because hostLookedUp() turns away an answer in any other
    // phase, and a custom look-up may answer before it returns.
    m_phase = Phase::LookingUp;
    if (m_customLookup) {
        m_customLookup(m_broker.host, [this](const QHostInfo &info) { hostLookedUp(info); });
        return;
    }
    // The library's own look-up would block the event loop: look the name up on Qt's
    // look-up threads and give the library the addresses one by one.
    m_lookup = QHostInfo::lookupHost(m_broker.host, this, &Client::hostLookedUp);
}

void Client::hostLookedUp(const QHostInfo &info)
{
    m_lookup = -1;
    // An answer that comes after finish() must not open a connection.
    if (m_phase != Phase::LookingUp)
        return;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        connectionEnded(
            QStringLiteral("cannot look up %1: %2").arg(m_broker.host, info.errorString()));
        return;
    }
    m_addresses.clear();
    for (const QHostAddress &address : info.addresses())
        m_addresses.append(address.toString());
    m_address = 0;
    connectTo(m_addresses.constFirst());
}

// With three addresses m_address goes 0, 1, 2, and then false sends the caller on to the retry
// delay. True means only that the attempt was passed on: if connectTo() fails at once, it has
// already called connectionEnded() itself, which goes one address further, so the nesting is at
// most as deep as the list is long.
bool Client::tryNextAddress()
{
    if (m_address + 1 >= m_addresses.size())
        return false;
    dropInstance();
    ++m_address;
    connectTo(m_addresses.at(m_address));
    return true;
}

// Makes the instance and sets everything that has to be known before connecting. After false a
// half-made instance may remain in m_instance; connectTo() then calls connectionEnded(), whose
// dropInstance() frees it.
bool Client::createInstance()
{
    // The null id lets the library choose one, which it allows only with a clean session (true).
    // The last argument comes back as the client pointer in the callbacks.
    m_instance = mosquitto_new(nullptr, true, this);
    if (!m_instance)
        return false;
    mosquitto_int_option(m_instance, MOSQ_OPT_PROTOCOL_VERSION, m_protocol);
    mosquitto_connect_v5_callback_set(m_instance, &Client::onConnect);
    mosquitto_publish_v5_callback_set(m_instance, &Client::onPublish);
    mosquitto_message_v5_callback_set(m_instance, &Client::onMessage);
    mosquitto_log_callback_set(m_instance, &Client::onLog);
    const QByteArray willTopic = m_will.topic.toUtf8();
    // Sent with QoS 1 and retained, as publish() does, so that those who subscribe later also
    // learn that this client is gone.
    if (!willTopic.isEmpty() &&
        mosquitto_will_set(m_instance, willTopic.constData(), int(m_will.payload.size()),
                           m_will.payload.constData(), 1, true) != MOSQ_ERR_SUCCESS)
        return false;
    if (!m_broker.user.isEmpty()) {
        const QByteArray user = m_broker.user.toUtf8();
        // An empty password is given as null, which sends the user name without any password.
        if (mosquitto_username_pw_set(m_instance, user.constData(),
                                      m_broker.password.isEmpty()
                                          ? nullptr
                                          : m_broker.password.constData()) != MOSQ_ERR_SUCCESS)
            return false;
    }
    if (m_tls) {
        // Our context as it is: its checks are the ones described in TlsContext.
        if (mosquitto_int_option(m_instance, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0) !=
                MOSQ_ERR_SUCCESS ||
            mosquitto_void_option(m_instance, MOSQ_OPT_SSL_CTX, m_tls->context()) !=
                MOSQ_ERR_SUCCESS)
            return false;
    }
    if (m_protocol == MQTT_PROTOCOL_V5) {
        // The largest packet we take. The library (2.0) sends CONNECT properties only from its
        // blocking connect, which keeps them for the asynchronous one: handed over without a
        // host, it keeps them and connects nowhere.
        mosquitto_property *properties = nullptr;
        const bool made = mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                                       maximumPacketBytes) == MOSQ_ERR_SUCCESS;
        // The refusal for the missing host is the result wanted here: MOSQ_ERR_INVAL counts as
        // success, and anything else fails the set-up.
        const bool kept =
            made && mosquitto_connect_bind_v5(m_instance, nullptr, m_broker.port, keepAliveSeconds,
                                              nullptr, properties) == MOSQ_ERR_INVAL;
        mosquitto_property_free_all(&properties);
        if (!kept)
            return false;
    }
    return true;
}

void Client::connectTo(const QString &address)
{
    // The library's last error and the verification result explain one attempt only; left in
    // place, they would turn up as the reason for the next failure.
    m_libraryError.clear();
    if (m_tls)
        m_tls->clearVerifyResult();
    if (!createInstance()) {
        connectionEnded(QStringLiteral("the MQTT library cannot be set up"));
        return;
    }
    // The library does not clear errno on success, so an old value would be taken below for an
    // error of this connection.
    errno = 0;
    const int result = mosquitto_connect_async(m_instance, address.toLatin1().constData(),
                                               m_broker.port, keepAliveSeconds);
    if (result != MOSQ_ERR_SUCCESS || mosquitto_socket(m_instance) < 0) {
        connectionEnded(reasonOf(result));
        return;
    }
    // With TLS the library starts its handshake at once, and a connection refused meanwhile
    // fails that write: the socket no longer holds the error, errno does.
    switch (errno) {
    case ECONNREFUSED:
    case ECONNRESET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ETIMEDOUT:
    case EPIPE:
        // Kept for writable(), which uses it when the socket itself no longer names an error.
        m_connectErrno = errno;
        break;
    default: // anything else (the library's own work) says nothing of the connection
        m_connectErrno = 0;
    }
    m_phase = Phase::Connecting;
    m_socketOpen = false;
    m_connectDeadline.start();
    m_housekeeping.start();
    watchSocket();
}

// The notifiers belong to this one socket. Reading stays switched on during the connection attempt
// even with reading on demand, since the broker's answer would otherwise not be noticed;
// becomeConnected() switches it off.
void Client::watchSocket()
{
    const int socket = mosquitto_socket(m_instance);
    m_readNotifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &Client::readable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &Client::writable);
    // Writable once the connection is made (or has failed), whatever is queued.
    m_writeNotifier->setEnabled(true);
}

void Client::readable()
{
    if (!m_instance)
        return;
    // reasonOf() looks at errno afterwards, so it must hold nothing from before the library call.
    errno = 0;
    afterLibraryCall(mosquitto_loop_read(m_instance, 1));
}

void Client::writable()
{
    if (!m_instance)
        return;
    if (!m_socketOpen) {
        // A connection that could not be made: its reason is the socket's, which the library
        // does not keep.
        const int socket = mosquitto_socket(m_instance);
        const int error = platform::pendingSocketError(socket);
        // Being writable does not prove a connection: a failed one becomes writable too. No error
        // and no peer also counts as a failure, with the error seen in connectTo() as the reason
        // if there was one.
        if (error || !platform::hasPeer(socket)) {
            const int known = error ? error : m_connectErrno;
            connectionEnded(known ? withoutFullStop(QString::fromLocal8Bit(std::strerror(known)))
                                  : QStringLiteral("the connection failed"));
            return;
        }
        m_socketOpen = true;
    }
    errno = 0;
    int result = MOSQ_ERR_SUCCESS;
    // The library carries a TLS handshake on from its read step, also when the handshake is
    // waiting to write.
    if (m_tls && m_phase == Phase::Connecting)
        result = mosquitto_loop_read(m_instance, 1);
    // The read step just above may have closed the socket, and there is nothing to write to then.
    if (result == MOSQ_ERR_SUCCESS && mosquitto_socket(m_instance) >= 0)
        result = mosquitto_loop_write(m_instance, 1);
    afterLibraryCall(result);
}

void Client::readPending()
{
    if (m_phase == Phase::Connected)
        readable();
}

void Client::readAnswers()
{
    if (awaitsAnswers())
        readPending();
}

// Saves the event loop a wake-up by doing the work during one the caller already has. With 700 ms
// left and a window of 1000 ms it is done now, and the timer starts again at 5000 ms; with 3000 ms
// left nothing happens.
void Client::housekeepAhead(int withinMilliseconds)
{
    // A stopped timer reports -1 as its remaining time, which would pass for due; hence the
    // separate check.
    if (!m_housekeeping.isActive() || m_housekeeping.remainingTime() > withinMilliseconds)
        return;
    // Restarted before the work, not after it: housekeeping() may find the connection ended and
    // stop the timer, and a later start would leave it running without an instance.
    m_housekeeping.start();
    housekeeping();
}

void Client::housekeeping()
{
    if (!m_instance)
        return;
    // The answers to the keep-alive pings come in here when nobody else reads.
    if (m_readOnDemand)
        readPending();
    // Checked again, because the read may have ended the connection and freed the instance.
    if (!m_instance)
        return;
    errno = 0;
    afterLibraryCall(mosquitto_loop_misc(m_instance));
}

// Acts on what the callbacks recorded during the library call just made. The order counts: the
// broker's answer to the connection first, then refused messages, then the end of the connection,
// and only then the signals, whose receivers may call finish() and so free the instance.
void Client::afterLibraryCall(int result)
{
    if (!m_instance)
        return;
    // Taken out of the member, so that each answer is acted on once.
    const std::optional<int> connack = std::exchange(m_connack, std::nullopt);
    if (connack && *connack == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION &&
        m_protocol == MQTT_PROTOCOL_V5) {
        // An MQTT 3.1.1 broker: the same address again, in its protocol, for as long as this
        // client lives.
        m_protocol = MQTT_PROTOCOL_V311;
        dropInstance();
        report(false, QStringLiteral("MQTT: %1 does not speak MQTT 5; connecting with MQTT 3.1.1")
                          .arg(m_broker.displayUrl()));
        connectTo(m_addresses.value(m_address, m_broker.host));
        return;
    }
    // Any other refusal goes straight to the retry delay: the broker was reached, so its other
    // addresses are not tried.
    if (connack && *connack != 0) {
        QString reason = QString::fromLatin1(m_protocol == MQTT_PROTOCOL_V5
                                                 ? mosquitto_reason_string(*connack)
                                                 : mosquitto_connack_string(*connack));
        reason.remove(QStringLiteral("Connection Refused: "));
        connectionEnded(withoutFullStop(reason), true);
        return;
    }
    // Before the check for the connection's end, since dropInstance() empties this list.
    for (const auto &[topic, reason] : std::exchange(m_refusals, {}))
        refusedMessage(topic, reason);
    if (result != MOSQ_ERR_SUCCESS || mosquitto_socket(m_instance) < 0) {
        connectionEnded(reasonOf(result));
        return;
    }
    // Writable is asked for only while there is something to write: a socket is writable
    // nearly always.
    m_writeNotifier->setEnabled(mosquitto_want_write(m_instance) || !m_socketOpen);
    // Before the messages are handed on: those that came in the same read as the broker's answer
    // would otherwise be dropped for want of a connection.
    if (connack)
        becomeConnected();
    if (std::exchange(m_answeredAll, false) && isConnected())
        Q_EMIT allAnswered();
    // Moved to a local list because a receiver may end the connection, which clears m_received;
    // the check in the loop then stops the rest from being delivered.
    const std::vector<Received> received = std::exchange(m_received, {});
    for (const auto &message : received) {
        if (!isConnected())
            break;
        Q_EMIT messageReceived(message.topic, message.payload, message.retained);
    }
}

void Client::becomeConnected()
{
    m_phase = Phase::Connected;
    m_connectDeadline.stop();
    // A success makes the next loss start again from the shortest delay.
    m_delay = m_firstDelay;
    m_refusedTopics.clear();
    report(false, QStringLiteral("MQTT: connected to %1").arg(m_broker.displayUrl()));
    // Each connection has a clean session, in which the broker remembers no subscriptions, so all
    // are sent anew.
    for (const auto &topic : std::as_const(m_subscriptions))
        sendSubscription(topic);
    m_writeNotifier->setEnabled(mosquitto_want_write(m_instance));
    m_readNotifier->setEnabled(!m_readOnDemand);
    Q_EMIT connected();
}

// Picks the most telling reason: the library's own TLS message, with the verification result if
// there is one, then errno, then a general sentence. MOSQ_ERR_ERRNO with errno at 0 while
// connecting gives "the other side speaks no MQTT". It must be called before anything else can
// change errno.
QString Client::reasonOf(int result) const
{
    if (!m_libraryError.isEmpty() && (result == MOSQ_ERR_TLS || result == MOSQ_ERR_SUCCESS)) {
        if (m_tls && !m_tls->verifyResult().isEmpty())
            return m_libraryError + QStringLiteral(": ") + m_tls->verifyResult();
        return m_libraryError;
    }
    if (result == MOSQ_ERR_ERRNO && errno != 0)
        return withoutFullStop(QString::fromLocal8Bit(std::strerror(errno)));
    if (result == MOSQ_ERR_ERRNO || result == MOSQ_ERR_PROTOCOL)
        return m_phase == Phase::Connecting ? QStringLiteral("the other side speaks no MQTT")
                                            : QStringLiteral("the connection broke off");
    if (result == MOSQ_ERR_SUCCESS)
        return QStringLiteral("the connection was closed");
    return withoutFullStop(QString::fromLatin1(mosquitto_strerror(result)));
}

// The single way out of a failed attempt or a lost connection. Another address is tried only when
// the broker was not reached or did not answer properly; after a refusal or the loss of a working
// connection the retry delay follows directly.
void Client::connectionEnded(const QString &reason, bool refused)
{
    const bool wasConnected = m_phase == Phase::Connected;
    if (!refused && !wasConnected && m_phase != Phase::Finished && tryNextAddress())
        return;
    dropInstance();
    if (m_phase == Phase::Finished)
        return;
    if (refused)
        report(true, QStringLiteral("MQTT: %1 refused the connection: %2; trying again")
                         .arg(m_broker.displayUrl(), reason));
    else if (wasConnected)
        report(true, QStringLiteral("MQTT: connection to %1 lost: %2; trying again")
                         .arg(m_broker.displayUrl(), reason));
    else
        report(true, QStringLiteral("MQTT: cannot connect to %1: %2; trying again")
                         .arg(m_broker.displayUrl(), reason));
    retryLater();
}

// The delay doubles after it is used: with 1000 and 5000 ms set, the waits are 1000, 2000, 4000,
// 5000 and 5000 ms.
void Client::retryLater()
{
    m_phase = Phase::Waiting;
    m_retry.start(m_delay);
    m_delay = std::min(m_delay * 2, m_longestDelay);
}

// May be called without an instance. The notifiers go first, as they watch the socket that
// mosquitto_destroy() closes. What belongs to one connection is cleared, since the message ids of
// the old instance mean nothing in the next; m_phase and the subscriptions stay, and the phase is
// the caller's to set.
void Client::dropInstance()
{
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_housekeeping.stop();
    m_connectDeadline.stop();
    if (m_instance) {
        // Closes the socket without a goodbye.
        mosquitto_destroy(m_instance);
        m_instance = nullptr;
    }
    m_connack.reset();
    m_received.clear();
    m_unanswered = 0;
    m_answeredAll = false;
    m_topicsInFlight.clear();
    m_refusals.clear();
}

// Without a connection the message is dropped, not queued. Otherwise it goes out retained with QoS
// 1, and m_unanswered counts it until onPublish() sees its acknowledgement.
void Client::publish(const QString &topic, const QByteArray &payload)
{
    if (!isConnected())
        return;
    errno = 0;
    int id = -1;
    if (mosquitto_publish_v5(m_instance, &id, topic.toUtf8().constData(), int(payload.size()),
                             payload.constData(), 1, true, nullptr) == MOSQ_ERR_SUCCESS) {
        ++m_unanswered;
        m_topicsInFlight.insert(id, topic);
    }
    // A failed write shows as the socket becoming readable (its end or its error).
    m_writeNotifier->setEnabled(mosquitto_want_write(m_instance));
}

// The topic is remembered whether connected or not; becomeConnected() sends it with every new
// connection.
void Client::subscribe(const QString &topic, bool retainAsPublished)
{
    m_subscriptions.append(topic);
    if (retainAsPublished)
        m_retainedAsPublished.insert(topic);
    if (isConnected()) {
        sendSubscription(topic);
        m_writeNotifier->setEnabled(mosquitto_want_write(m_instance));
    }
}

void Client::sendSubscription(const QString &topic)
{
    // The option exists only in MQTT 5. Without it a broker clears the retain flag on messages it
    // passes on to an existing subscription.
    const int options = m_protocol == MQTT_PROTOCOL_V5 && m_retainedAsPublished.contains(topic)
                            ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED
                            : 0;
    mosquitto_subscribe_v5(m_instance, nullptr, topic.toUtf8().constData(), 0, options, nullptr);
}

// Blocks for at most about the given wait and cannot be undone: start() does nothing afterwards.
// True means that the will's payload was acknowledged, or that there is no will and the goodbye
// was given.
bool Client::finish(std::chrono::milliseconds wait)
{
    const bool wasConnected = isConnected();
    m_phase = Phase::Finished;
    m_retry.stop();
    if (m_lookup >= 0) {
        QHostInfo::abortHostLookup(m_lookup);
        m_lookup = -1;
    }
    if (!wasConnected) {
        dropInstance();
        return false;
    }
    // From here the loop below does the reading and writing itself, past afterLibraryCall(), so no
    // signals are sent for what still arrives.
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_housekeeping.stop();
    if (m_will.topic.isEmpty()) {
        // Nothing for the broker to say for us: a goodbye is all.
        mosquitto_disconnect(m_instance);
        mosquitto_loop_write(m_instance, 1);
        dropInstance();
        return true;
    }

    m_awaitedAcknowledged = false;
    int id = -1;
    const QByteArray topic = m_will.topic.toUtf8();
    bool ok =
        mosquitto_publish_v5(m_instance, &id, topic.constData(), int(m_will.payload.size()),
                             m_will.payload.constData(), 1, true, nullptr) == MOSQ_ERR_SUCCESS;
    // Setting this after publishing is early enough: the acknowledgement is only read in the loop
    // below.
    m_awaitedId = id;
    const QDeadlineTimer deadline(wait);
    while (ok && !m_awaitedAcknowledged && !deadline.hasExpired()) {
        const int socket = mosquitto_socket(m_instance);
        if (socket < 0)
            break;
        // Waits for writability only while something is queued; a socket is nearly always
        // writable, and the loop would otherwise spin.
        const auto ready = platform::waitForSocket(socket, mosquitto_want_write(m_instance),
                                                   int(deadline.remainingTime()));
        if (ready.writable)
            ok = mosquitto_loop_write(m_instance, 1) == MOSQ_ERR_SUCCESS;
        if (ok && ready.readable)
            ok = mosquitto_loop_read(m_instance, 1) == MOSQ_ERR_SUCCESS;
    }
    const bool acknowledged = m_awaitedAcknowledged;
    if (acknowledged && mosquitto_socket(m_instance) >= 0) {
        // The broker holds "offline" now: a goodbye, so that it does not publish the will too.
        mosquitto_disconnect(m_instance);
        mosquitto_loop_write(m_instance, 1);
    }
    // Without the acknowledgement no goodbye was sent, so the closing socket leaves it to the
    // broker to publish the will.
    dropInstance();
    return acknowledged;
}

// A line equal to the last one is left out, so a broker that stays away for the same reason is
// reported once, not at every retry. Any other report in between lets it appear again.
void Client::report(bool trouble, const QString &line)
{
    if (line == m_lastReport)
        return;
    m_lastReport = line;
    writeLine(trouble, line);
}

void Client::writeLine(bool trouble, const QString &line)
{
    if (m_log) {
        m_log(trouble, line);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(line));
}

// Names each topic once per connection, as becomeConnected() clears the set. It bypasses report(),
// so it does not disturb the comparison with the last line there.
void Client::refusedMessage(const QString &topic, int reason)
{
    if (topic.isEmpty() || m_refusedTopics.contains(topic))
        return;
    m_refusedTopics.insert(topic);
    writeLine(true,
              QStringLiteral("MQTT: %1 refused a message on %2: %3")
                  .arg(m_broker.displayUrl(), topic,
                       withoutFullStop(QString::fromLatin1(mosquitto_reason_string(reason)))));
}

// Only stores the code: this runs inside a library call, and reacting here could destroy the
// instance the library is still working on.
void Client::onConnect(mosquitto *, void *client, int code, int, const mosquitto_property *)
{
    static_cast<Client *>(client)->m_connack = code;
}

void Client::onPublish(mosquitto *, void *client, int id, int reason, const mosquitto_property *)
{
    auto *self = static_cast<Client *>(client);
    // The message finish() sends is not counted, so the count may already be 0 here. After two
    // calls of publish() the first acknowledgement leaves 1 and the second sets m_answeredAll.
    if (self->m_unanswered > 0 && --self->m_unanswered == 0)
        self->m_answeredAll = true;
    if (id == self->m_awaitedId)
        self->m_awaitedAcknowledged = true;
    const QString topic = self->m_topicsInFlight.take(id);
    // Reason codes from 0x80 up are refusals (MQTT 3.1.1 acknowledges with none).
    if (reason >= 0x80)
        self->m_refusals.emplace_back(topic, reason);
}

// Copies topic and payload, because the library frees the message once the callback returns.
void Client::onMessage(mosquitto *, void *client, const mosquitto_message *message,
                       const mosquitto_property *)
{
    static_cast<Client *>(client)->m_received.push_back(
        {QString::fromUtf8(message->topic),
         QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
         message->retain});
}

void Client::onLog(mosquitto *, void *client, int level, const char *text)
{
    // The library reports TLS failures only here; keep the last one as the reason.
    if (level & MOSQ_LOG_ERR)
        static_cast<Client *>(client)->m_libraryError =
            withoutFullStop(QString::fromLocal8Bit(text));
}

} // namespace mqtt
