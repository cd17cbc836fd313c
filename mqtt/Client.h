#pragma once

#include "Settings.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;
class QHostInfo;

namespace mqtt {

class TlsContext;

// A connection to an MQTT broker over libmosquitto, driven by the Qt event loop on the thread
// that owns it: the library's socket is watched with socket notifiers and its housekeeping
// runs from a timer, so nothing here ever blocks the loop. The host name is looked up off the
// loop and the library connects to its addresses in turn until one takes the connection. A
// lost or refused connection is tried again after 1 s, then 2, 4, ... up to 60 s; each change
// of state is logged once, never a try.
// It speaks MQTT 5 and tells the broker the largest packet it takes (64 KiB), so that nothing
// larger is ever sent to it; a broker that refuses MQTT 5 is spoken to in MQTT 3.1.1, where the
// broker's own message size limit is the bound. Messages go out retained with QoS 1; while
// there is no connection they are dropped, and connected() asks for everything current again.
// A message the broker refuses (its access list, say) is logged once per topic and connection.
class Client : public QObject
{
    Q_OBJECT

public:
    // The broker's last will: published for us when the connection breaks without a goodbye.
    // No topic: no will.
    struct Will
    {
        QString topic;
        QByteArray payload;
    };

    Client(BrokerSettings broker, Will will, QObject *parent = nullptr);
    ~Client() override;

    // Starts connecting; from then on the client keeps trying until finish().
    void start();
    bool isConnected() const { return m_phase == Phase::Connected; }

    void publish(const QString &topic, const QByteArray &payload);
    // Subscribes on every connection (QoS 0); messages arrive as messageReceived(). With
    // `retainAsPublished` the broker keeps the retain flag of a message published while we
    // are subscribed (MQTT 5; in MQTT 3.1.1 only the retained messages a subscription
    // replays are flagged).
    void subscribe(const QString &topic, bool retainAsPublished = false);

    // The end: publishes the will's payload ourselves and waits up to `wait` for the broker to
    // acknowledge it, then says goodbye. Without the acknowledgement the connection is closed
    // without a goodbye, so that the broker publishes the will. Outside the event loop, so it
    // can run while the program ends. Returns whether the broker acknowledged it. Without a
    // will, a goodbye at once; true when connected.
    bool finish(std::chrono::milliseconds wait);

    // Where the lines about the connection go (default: standard error, after the program's
    // name); `trouble` marks a connection lost, refused or impossible, or a message refused.
    using Log = std::function<void(bool trouble, const QString &line)>;
    void setLog(Log log) { m_log = std::move(log); }
    // A line of the owner's about the broker, where the client's own lines go.
    void log(bool trouble, const QString &line) { writeLine(trouble, line); }
    // The first and longest wait between tries.
    void setRetryDelays(int firstMilliseconds, int longestMilliseconds);
    // How the broker's name becomes addresses: by default on Qt's look-up threads. `answer` is
    // called once, on this thread; a test gives addresses of its own.
    using Lookup =
        std::function<void(const QString &host, std::function<void(const QHostInfo &)> answer)>;
    void setLookup(Lookup lookup) { m_customLookup = std::move(lookup); }
    // The largest packet the broker may send us.
    static constexpr int maximumPacketBytes = 64 * 1024;

    // Once connected, what the broker sends is read only by readPending() and the housekeeping,
    // not as it comes: a socket watched by the event loop is checked at every one of its
    // wake-ups, which costs more than reading it when the owner's own work wakes the loop
    // anyway. For an owner that calls readPending() often (every second, say).
    void setReadOnDemand(bool onDemand) { m_readOnDemand = onDemand; }
    // Reads what the broker has sent, without waiting.
    void readPending();
    // The same, but only while acknowledgements of what was published are awaited: cheap
    // enough for every poll, since most polls publish nothing. What the broker sends unasked
    // waits for the housekeeping.
    void readAnswers();
    bool awaitsAnswers() const { return m_unanswered > 0; }
    // Does the housekeeping now when it falls due within withinMilliseconds, and starts its
    // timer again: for an owner that calls this regularly from wake-ups of its own, so that
    // the housekeeping never needs one.
    void housekeepAhead(int withinMilliseconds);

Q_SIGNALS:
    // Connected, or connected again: everything current is to be published.
    void connected();
    // The broker has acknowledged (or refused) everything published so far.
    void allAnswered();
    // `retained`: the broker holds the message (or, see subscribe(), it was published so).
    void messageReceived(const QString &topic, const QByteArray &payload, bool retained);

private:
    enum class Phase { Idle, LookingUp, Connecting, Connected, Waiting, Finished };
    struct Received
    {
        QString topic;
        QByteArray payload;
        bool retained;
    };

    void sendSubscription(const QString &topic);
    static void onConnect(mosquitto *, void *client, int code, int flags,
                          const mqtt5__property *properties);
    static void onPublish(mosquitto *, void *client, int id, int reason,
                          const mqtt5__property *properties);
    static void onMessage(mosquitto *, void *client, const mosquitto_message *message,
                          const mqtt5__property *properties);
    static void onLog(mosquitto *, void *client, int level, const char *text);

    void hostLookedUp(const QHostInfo &info);
    void connectTo(const QString &address);
    bool tryNextAddress();
    void refusedMessage(const QString &topic, int reason);
    bool createInstance();
    void watchSocket();
    void readable();
    void writable();
    void housekeeping();
    void afterLibraryCall(int result);
    void becomeConnected();
    void connectionEnded(const QString &reason, bool refused = false);
    void dropInstance();
    void retryLater();
    void report(bool trouble, const QString &line);
    void writeLine(bool trouble, const QString &line);
    QString reasonOf(int result) const;

    BrokerSettings m_broker;
    Will m_will;
    std::unique_ptr<TlsContext> m_tls;
    QString m_tlsError;
    mosquitto *m_instance = nullptr;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_housekeeping;
    QTimer m_retry;
    QTimer m_connectDeadline;
    Phase m_phase = Phase::Idle;
    bool m_socketOpen = false; // the connection to the broker's port is made
    int m_connectErrno = 0;    // what the start of the connection left in errno, if telling
    bool m_readOnDemand = false;
    int m_lookup = -1;
    Lookup m_customLookup;
    QStringList m_addresses; // the broker's, in the look-up's order
    int m_address = 0;       // the one being tried
    int m_protocol;          // MQTT 5 until a broker refuses it
    int m_firstDelay = 1000;
    int m_longestDelay = 60000;
    int m_delay = 1000;
    QStringList m_subscriptions;
    QSet<QString> m_retainedAsPublished; // of m_subscriptions
    QString m_lastReport;
    Log m_log;

    // What the library's callbacks saw during one call, dealt with after it returns.
    std::optional<int> m_connack;
    std::vector<Received> m_received;
    QString m_libraryError;
    int m_unanswered = 0;                            // messages published and not yet acknowledged
    bool m_answeredAll = false;                      // m_unanswered fell to 0 during the call
    QHash<int, QString> m_topicsInFlight;            // by message id, until the broker answers
    std::vector<std::pair<QString, int>> m_refusals; // topic and the broker's reason
    QSet<QString> m_refusedTopics;                   // logged on this connection
    int m_awaitedId = -1;
    bool m_awaitedAcknowledged = false;
};

} // namespace mqtt
