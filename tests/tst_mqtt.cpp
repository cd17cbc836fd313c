/*
 * Exercises the way a rack's state travels to an MQTT broker and how commands come back, mostly
 * against a mosquitto process started for the test. A typical case builds a Monitor or an
 * mqtt::BrokerOutput, hands it a state from rack(), starts it, and then looks at the broker
 * through Subscriber, either at the retained messages or at live ones. Other cases need no broker
 * and check the settings parser, the discovery configurations or the state JSON directly, and some
 * meet the client with a small local TCP server that refuses, closes or keeps silent. Clients live
 * on the test's own thread, so waits have to let the event loop turn, as the QTRY macros and
 * QTest::qWait() do. A state is given before start() wherever the first connection has to publish
 * it.
 */
#include "monitor/RackMonitor.h"
#include "mqtt/BrokerOutput.h"
#include "mqtt/Client.h"
#include "mqtt/Discovery.h"
#include "mqtt/Forget.h"
#include "mqtt/ModuleLoader.h"
#include "mqtt/MqttOptions.h"
#include "mqtt/Publisher.h"
#include "site/MqttOutput.h"
#include "support/Broker.h"
#include "support/Controller.h"
#include "support/Subscriber.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>
#include <atomic>
#include <ctime>

using namespace std::chrono_literals;

namespace {

// The same root that readSettings() derives for rack "r1" when no topic is given, which settings()
// checks.
const QString root = QStringLiteral("rack-monitor/r1");

// A client with its lines collected, and the publisher on it.
struct Monitor
{
    // The second argument of the client is its last will: the topic and the "offline" the broker
    // publishes when the connection ends without a goodbye. It has to be the topic the publisher
    // writes "online" to, which holds because both are built from `root`. An empty prefix stands
    // for no discovery.
    explicit Monitor(mqtt::BrokerSettings broker, const QString &prefix = QString())
        : client(std::move(broker), {root + QStringLiteral("/availability"), "offline"})
        , publisher(client, {prefix, root, QStringLiteral("r1"), QStringLiteral("1.2.3")})
    {
        // The callback keeps `this`, so a Monitor has to stay where it was built: a copy's client
        // would still write to the lines of the first one.
        client.setLog([this](bool trouble, const QString &line) {
            lines.append(line);
            // The flag adds 0 or 1, so `troubles` counts the lines logged with it set while
            // `lines` holds them all.
            troubles += trouble;
        });
    }
    // Declared before the publisher, which is built on it: members are initialised in this order
    // and destroyed in the reverse one, so the client outlives its user.
    mqtt::Client client;
    mqtt::Publisher publisher;
    QStringList lines;
    int troubles = 0; // lines that say the connection is not there
};

// A module whose output only records what it is told, for how the program drives it.
QList<mqtt::RackState> toldStates;
struct RecordingOutput : mqtt::Output
{
    void setLog(Log) override {}
    void setThresholdCommand(ThresholdCommand) override {}
    void start() override {}
    // Appends without comparing, so the length of the list is the number of calls, repeats of an
    // equal state included. quietPollsDoNotReachTheModule() counts on that.
    void update(const mqtt::RackState &state) override { toldStates.append(state); }
    // There is nothing to deliver, so ending never has to wait.
    bool finish(std::chrono::milliseconds) override { return true; }
};
// Filled by position: the interface version, the factory for the output, and two functions that
// report success without touching their arguments. Handing this to site::MqttOutput tests the
// caller's side with no module loaded and no broker running.
const mqtt::ModuleInterface recordingModule{
    mqtt::moduleInterfaceVersion,
    [](const mqtt::Settings &, const QString &) -> std::unique_ptr<mqtt::Output> {
        return std::make_unique<RecordingOutput>();
    },
    [](const QString &, QString &) { return true; },
    [](const mqtt::Settings &, std::chrono::milliseconds, QString &) { return true; }};

// The numeric address leaves nothing to resolve, and no TLS, user or password is set. Cases that
// need a name or TLS change that one field afterwards.
mqtt::BrokerSettings plain(quint16 port)
{
    mqtt::BrokerSettings broker;
    broker.host = QStringLiteral("127.0.0.1");
    broker.port = port;
    return broker;
}

// Humidity is fixed at 43 and the threshold is 60 unless given, values that several tests compare
// against. std::nullopt as the threshold stands for text that is no number.
mqtt::RackState rack(int temperature, bool fanOn, std::optional<qint64> threshold = 60)
{
    mqtt::RackState state;
    state.controller = true;
    state.temperature = temperature;
    state.humidity = 43;
    state.fanOn = fanOn;
    state.threshold = threshold;
    return state;
}

// Blocks without running the event loop, so clients on this thread read nothing meanwhile;
// publishLines() is for the cases where they must. A program that does not start or does not end
// within 30 s gives false, like a non-zero exit code.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

// A CA and a certificate for `name` signed by it, valid for `days` from now (-1: expired a
// day ago), made for the test.
struct Certificates
{
    // Three openssl runs feed one another: a self-signed CA, then a key with a signing request,
    // then the certificate signed by that CA. The chain of && stops at the first failure, so
    // `made` is true only when all files exist, and callers must check it before using the paths.
    explicit Certificates(const QString &name = QStringLiteral("localhost"), int days = 2)
    {
        const QString openssl = QStringLiteral("openssl");
        // The option -nodes leaves the private keys unencrypted, so neither openssl nor the broker
        // stops to ask for a passphrase.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"),
                             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                             QStringLiteral("-nodes")};
        // `name` goes in as a DNS alternative name while the subject stays "localhost". With such
        // an entry present OpenSSL ignores the common name, so a certificate made for
        // "broker.test" does not pass for localhost.
        QFile extensions(dir.filePath(QStringLiteral("server.ext")));
        made = extensions.open(QIODevice::WriteOnly) &&
               extensions.write("subjectAltName=DNS:" + name.toLatin1() + '\n') > 0;
        // Closing writes out the buffered text; openssl reads the file from another process and
        // would otherwise find it empty.
        extensions.close();
        // The CA stays valid for two days whatever `days` is, so a negative `days` expires only
        // the server's certificate: -1 puts its end one day before now. The CA has no serial
        // number file yet, which is why the signing step is told to create one.
        made =
            made &&
            run(openssl,
                QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                    QStringList{QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"),
                                ca, QStringLiteral("-subj"), QStringLiteral("/CN=Test CA"),
                                QStringLiteral("-days"), QStringLiteral("2")}) &&
            run(openssl, QStringList{QStringLiteral("req")} + ec +
                             QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"),
                                         path("server.csr"), QStringLiteral("-subj"),
                                         QStringLiteral("/CN=localhost")}) &&
            run(openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                          path("server.csr"), QStringLiteral("-CA"), ca, QStringLiteral("-CAkey"),
                          path("ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                          certificate, QStringLiteral("-days"), QString::number(days),
                          QStringLiteral("-extfile"), extensions.fileName()});
    }
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Has to come before the paths below: their initialisers call path(), which reads this member.
    // Destroying it removes the files, so the object must live as long as a broker or client that
    // uses them.
    QTemporaryDir dir;
    QString ca = path("ca.crt");
    QString key = path("server.key");
    QString certificate = path("server.crt");
    // Stays false until the constructor has come through every step.
    bool made = false;
};

// Text that does not parse and a document that is no object both give an empty object, so callers
// test isEmpty() rather than an error. A key that is absent reads as Undefined, which is not null:
// isNull() on a value therefore proves that the key was published with null.
QJsonObject parsedObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

// Home Assistant's rules for a discovered entity, from its MQTT discovery documentation and
// the documentation of each component, as far as the rack's entities can meet them: the faults
// of `config` on `topic` under `prefix`, none when Home Assistant takes it as it is.
QStringList homeAssistantFaults(const QString &prefix, const QString &topic,
                                const QJsonObject &config)
{
    // Faults are gathered rather than returned one by one, so a failing test shows them together.
    // Only a malformed topic ends the check at once, because without the component none of the
    // later rules can be chosen.
    QStringList faults;
    // The prefix is escaped because it is free text and may hold characters that mean something in
    // a pattern. After it come exactly a component, a node id, an object id and "config":
    // "ha/sensor/r1/t/config" matches and gives "sensor", while "ha/sensor/r1/t/u/config" has one
    // part too many.
    const QRegularExpression topicForm(QStringLiteral("^%1/([a-z_]+)/[A-Za-z0-9_-]+/"
                                                      "[A-Za-z0-9_-]+/config$")
                                           .arg(QRegularExpression::escape(prefix)));
    const QRegularExpressionMatch match = topicForm.match(topic);
    if (!match.hasMatch())
        return {QStringLiteral("topic ") + topic};
    // The captured component decides which of the options below are allowed and which are
    // required.
    const QString component = match.captured(1);

    // Each option: its JSON type, the components that take it, whether they must have it, and
    // the values it may take (none listed: any of its type).
    struct Option
    {
        const char *key;
        QJsonValue::Type type;
        QStringList components;
        QStringList requiredBy;
        QStringList values;
    };
    const QStringList all{QStringLiteral("sensor"), QStringLiteral("binary_sensor"),
                          QStringLiteral("number")};
    const QStringList sensors{QStringLiteral("sensor"), QStringLiteral("binary_sensor")};
    const QStringList sensor{QStringLiteral("sensor")};
    const QStringList number{QStringLiteral("number")};
    // A component listed in `requiredBy` must be in `components` too. Otherwise a configuration
    // would be at fault both with the option and without it. A number needs a command topic but no
    // state topic; for the two sensors it is the other way round.
    const Option options[] = {
        {"name", QJsonValue::String, all, {}, {}},
        {"unique_id", QJsonValue::String, all, all, {}},
        {"device", QJsonValue::Object, all, {}, {}},
        // Home Assistant logs where a configuration came from: asked of every one, required
        // of a device's (and every configuration here names the device).
        {"origin", QJsonValue::Object, all, all, {}},
        {"availability", QJsonValue::Array, all, {}, {}},
        {"availability_mode", QJsonValue::String, all, {}, {"all", "any", "latest"}},
        {"entity_category", QJsonValue::String, all, {}, {"config", "diagnostic"}},
        {"state_topic", QJsonValue::String, all, sensors, {}},
        {"command_topic", QJsonValue::String, number, number, {}},
        {"device_class", QJsonValue::String, all, {}, {}},
        {"unit_of_measurement", QJsonValue::String, {"sensor", "number"}, {}, {}},
        {"state_class",
         QJsonValue::String,
         sensor,
         {},
         {"measurement", "total", "total_increasing"}},
        {"expire_after", QJsonValue::Double, sensors, {}, {}},
        {"payload_on", QJsonValue::String, {"binary_sensor"}, {}, {}},
        {"payload_off", QJsonValue::String, {"binary_sensor"}, {}, {}},
        {"min", QJsonValue::Double, number, {}, {}},
        {"max", QJsonValue::Double, number, {}, {}},
        {"step", QJsonValue::Double, number, {}, {}},
        {"mode", QJsonValue::String, number, {}, {"auto", "box", "slider"}},
    };
    // Collects the keys of the whole table, whatever the component, so that "min" on a sensor is
    // reported once as misplaced and not again as unknown.
    QSet<QString> known;
    for (const Option &option : options) {
        const QString key = QString::fromLatin1(option.key);
        known.insert(key);
        // Only an absent key reads as Undefined. An explicit null is a value of another type and
        // ends up as a type fault.
        const QJsonValue value = config.value(key);
        if (value.isUndefined()) {
            if (option.requiredBy.contains(component))
                faults.append(QStringLiteral("no ") + key);
            continue;
        }
        // The order matters: an option gets at most one fault, first for its component, then its
        // type, then its value. The value is looked at last because toString() gives an empty
        // string for anything that is not one; "min":"0" is thus reported for its type.
        if (!option.components.contains(component))
            faults.append(key + QStringLiteral(" on a ") + component);
        else if (value.type() != option.type)
            faults.append(key + QStringLiteral(" of the wrong type"));
        else if (!option.values.isEmpty() && !option.values.contains(value.toString()))
            faults.append(key + QStringLiteral(" ") + value.toString());
    }
    // An option Home Assistant does not know for the component is dropped (versions before
    // 2021.11 refused the whole configuration): it would do nothing.
    for (const QString &key : config.keys()) {
        if (!known.contains(key))
            faults.append(QStringLiteral("unknown option ") + key);
    }

    // The device is found by its identifiers; an entity of a device needs its unique id.
    if (config.contains(QLatin1String("device"))) {
        // Each conversion gives an empty result on a value of another kind, so a missing list, a
        // list of the wrong type and an empty one all arrive at the same fault. One string as the
        // first identifier is enough.
        const QJsonArray identifiers = config.value(QLatin1String("device"))
                                           .toObject()
                                           .value(QLatin1String("identifiers"))
                                           .toArray();
        if (identifiers.isEmpty() || !identifiers.first().isString())
            faults.append(QStringLiteral("a device without identifiers"));
    }
    // A missing origin has been reported by the table already, so the check of its name runs only
    // when there is one and the fault is not listed twice.
    const QJsonObject origin = config.value(QLatin1String("origin")).toObject();
    if (config.contains(QLatin1String("origin"))) {
        if (origin.value(QLatin1String("name")).toString().isEmpty())
            faults.append(QStringLiteral("an origin without a name"));
        for (const char *key : {"sw_version", "support_url"}) {
            if (origin.contains(QLatin1String(key)) && !origin.value(QLatin1String(key)).isString())
                faults.append(QStringLiteral("origin ") + QLatin1String(key));
        }
    }
    // Without the option this is an empty array and the loop does nothing, which agrees with the
    // table: availability is optional, but each entry given needs a topic.
    for (const QJsonValue &entry : config.value(QLatin1String("availability")).toArray()) {
        const QJsonObject availability = entry.toObject();
        if (!availability.value(QLatin1String("topic")).isString())
            faults.append(QStringLiteral("an availability without a topic"));
        for (const char *key : {"payload_available", "payload_not_available"}) {
            if (availability.contains(QLatin1String(key)) &&
                !availability.value(QLatin1String(key)).isString())
                faults.append(QStringLiteral("availability ") + QLatin1String(key));
        }
    }
    // Sensors are never settings.
    if (component != QLatin1String("number") &&
        config.value(QLatin1String("entity_category")) == QLatin1String("config"))
        faults.append(QStringLiteral("a sensor as a setting"));
    // toInt() gives 0 for anything but a whole number, so a fraction of a second is a fault along
    // with zero and negative values.
    if (config.contains(QLatin1String("expire_after")) &&
        config.value(QLatin1String("expire_after")).toInt() <= 0)
        faults.append(QStringLiteral("expire_after not a positive number of seconds"));
    // A temperature in one of the units Home Assistant converts between.
    if (config.value(QLatin1String("device_class")) == QLatin1String("temperature") &&
        !QStringList{QStringLiteral("°C"), QStringLiteral("°F"), QStringLiteral("K")}.contains(
            config.value(QLatin1String("unit_of_measurement")).toString()))
        faults.append(QStringLiteral("a temperature without its unit"));
    // Bounds left out read as 0, and 0 >= 0 is a fault, so here a number has to state a range; a
    // step left out reads as 1 and passes. With min 100 and max 0 the first comparison holds and
    // the bounds are refused.
    if (component == QLatin1String("number") &&
        (config.value(QLatin1String("min")).toDouble() >=
             config.value(QLatin1String("max")).toDouble() ||
         config.value(QLatin1String("step")).toDouble(1) <= 0))
        faults.append(QStringLiteral("number bounds"));
    // Empty means that the configuration would be taken as it is.
    return faults;
}

// mosquitto_pub on the broker's plain port: `lines` each a message on `topic`.
bool publishLines(quint16 port, const QString &topic, const QByteArray &lines)
{
    // With -l the program sends every line of its standard input as a message of its own over a
    // single connection, which makes a burst far denser than one process per message could.
    QProcess process;
    process.start(QStringLiteral("mosquitto_pub"),
                  {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                   QString::number(port), QStringLiteral("-t"), topic, QStringLiteral("-l")});
    if (!process.waitForStarted(5000))
        return false;
    // The text is only buffered here. Closing the channel takes effect once all of it is written,
    // and mosquitto_pub ends at that end of input; left open, it would wait for more lines until
    // the deadline.
    process.write(lines);
    process.closeWriteChannel();
    // The loop goes on meanwhile, so that the clients under test read what the broker sends
    // them and never hold it up.
    QDeadlineTimer deadline(30000);
    // Turning the loop also drives the process itself: its input is written and its end noticed
    // from there. A blocking wait would leave the client's socket unread for the whole burst.
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(10);
    // All three are needed: still running means that the deadline passed, a crash is no normal
    // exit, and a failed connection shows in the exit code.
    return process.state() == QProcess::NotRunning &&
           process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A broker that speaks only MQTT 3.1.1: a CONNECT of another protocol level is refused with
// 3.1.1's "unacceptable protocol version" and the connection closed; one of 3.1.1 is accepted
// and the connection kept. Records the levels it was asked for.
struct OldBroker : QObject
{
    OldBroker()
    {
        // No port is given, so the system picks a free one and the client is told it through
        // serverPort(). The address matches the one plain() sets.
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray packet = socket->readAll();
                    // Fixed header, a one-byte remaining length, "\0\4MQTT", the level.
                    if (packet.size() < 9 || quint8(packet.at(0)) != 0x10)
                        return;
                    // Byte 0 is the packet type, byte 1 the length, bytes 2 and 3 the length of
                    // the protocol name and 4 to 7 the name, which leaves the level at 8: it is 5
                    // for MQTT 5 and 4 for 3.1.1. The offset holds only while the rest of the
                    // packet is at most 127 bytes, since a longer one needs a second length byte.
                    const int level = packet.at(8);
                    levels.append(level);
                    if (level == 4) {
                        // A CONNACK: type, length 2, no flags, code 0 for accepted. The size is
                        // given because the text contains zero bytes, at which a plain conversion
                        // would stop.
                        socket->write(QByteArray("\x20\x02\x00\x00", 4));
                        return;
                    }
                    // The same answer with code 1. disconnectFromHost() sends what is buffered
                    // before it closes, so the client gets the reason and not just a lost
                    // connection.
                    socket->write(QByteArray("\x20\x02\x00\x01", 4));
                    socket->disconnectFromHost();
                });
                // The server owns its sockets until it is destroyed; this frees each one as soon
                // as its connection ends.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QTcpServer server;
    // In order of arrival, so a test can check which level was tried first.
    QList<int> levels;
};

} // namespace

// Qt Test runs the private slots in the order of their declaration, initTestCase() before the
// rest, and calls a slot once for each row of the slot with the same name and the ending "_data".
// The class holds no members, so no case depends on another; each builds what it needs on the
// stack, and leaving the slot stops it again, also when a check fails.
class TestMqtt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void settings_data();
    void settings();
    void discoveryMakesOneDevice();
    void discoveryFollowsHomeAssistantsRules_data();
    void discoveryFollowsHomeAssistantsRules();
    void droppedEntityIsCleared();
    void forgetLeavesNothingOfTheRack();
    void forgetFailsClearly_data();
    void forgetFailsClearly();
    void controlAnnouncesANumber();
    void thresholdCommands_data();
    void thresholdCommands();
    void stateObject();
    void valuesRetainedAndCleared();
    void movingFiguresWaitForTheRefresh();
    void republishedAndRediscovered();
    void onlineBurstRediscoversOnce();
    void largeMessagesNeverArrive();
    void refusedPublishIsLogged();
    void fallsBackToMqtt311();
    void triesEveryAddressOfTheName();
    void backOffDoublesAndLogsOnce();
    void silentPeerIsGivenUp();
    void reconnectsAfterBrokerRestart();
    void readsOnDemandWhenAsked();
    void endingPublishesOffline();
    void endingWithoutAnswerLeavesTheWill();
    void followsTheMonitorCore();
    void quietPollsDoNotReachTheModule();
    void tls_data();
    void tls();
    void refusedTlsConnectionIsToldAtOnce();
    void password_data();
    void password();
};

void TestMqtt::initTestCase()
{
    // A failure here makes Qt Test skip every other slot, so a machine without the broker gives
    // one clear message instead of dozens of timeouts.
    QVERIFY2(!Broker::program().isEmpty(), "mosquitto is not installed");
}

void TestMqtt::settings_data()
{
    // Each entry is split at its first "=" by settings(), which also puts the path of a real file
    // where a row says PASSWORD or EMPTY.
    QTest::addColumn<QStringList>("options"); // name=value pairs
    QTest::addColumn<bool>("rackGiven");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<QString>("url");   // what it reads as
    QTest::addColumn<QString>("prefix");

    const QString hass = QStringLiteral("homeassistant");
    // No error and no URL together mean accepted but switched off: settings() then stops after
    // checking that the output is not enabled.
    QTest::newRow("off") << QStringList{} << false << QString() << QString() << QString();
    // A URL without a port gets the usual one for its scheme, 1883 here and 8883 in the next row,
    // and displayUrl() shows it.
    QTest::newRow("plain") << QStringList{"mqtt=mqtt://broker.lan"} << true << QString()
                           << "mqtt://broker.lan:1883" << hass;
    QTest::newRow("tls") << QStringList{"mqtt=mqtts://broker.lan"} << true << QString()
                         << "mqtts://broker.lan:8883" << hass;
    QTest::newRow("port") << QStringList{"mqtt=mqtt://10.0.0.5:1999"} << true << QString()
                          << "mqtt://10.0.0.5:1999" << hass;
    // The brackets must survive into the displayed URL; without them the port could not be told
    // from the address.
    QTest::newRow("ipv6") << QStringList{"mqtt=mqtt://[::1]:1884"} << true << QString()
                          << "mqtt://[::1]:1884" << hass;
    // An empty prefix switches discovery off, and with it goes the need for a rack of one's own.
    // The next row with a URL and no rack keeps the default prefix and is refused for that reason.
    QTest::newRow("no discovery, no rack") << QStringList{"mqtt=mqtt://b", "mqtt-discovery-prefix="}
                                           << false << QString() << "mqtt://b:1883" << QString();
    QTest::newRow("discovery needs a rack")
        << QStringList{"mqtt=mqtt://b"} << false << "--rack" << QString() << QString();
    QTest::newRow("scheme") << QStringList{"mqtt=http://b"} << true << "expected mqtt://"
                            << QString() << QString();
    QTest::newRow("no host") << QStringList{"mqtt=mqtt://"} << true << "no host" << QString()
                             << QString();
    // A password written into the URL is never in the message.
    QTest::newRow("password in the URL")
        << QStringList{"mqtt=mqtt://u:s3cret@b"} << true
        << "--mqtt mqtt://***@b: give the user with --mqtt-user" << QString() << QString();
    // The user part is replaced while the rest of the URL stays readable, so the operator still
    // sees which value is meant.
    QTest::newRow("password in a URL with a path")
        << QStringList{"mqtt=mqtt://u:s3cret@b/x"} << true << "--mqtt mqtt://***@b/x: give"
        << QString() << QString();
    // In a URL the slash ends the host part, which leaves "s3cret" where a port belongs. The text
    // is refused as no broker URL at all, and the password must stay out of the message even then.
    QTest::newRow("password with a slash") << QStringList{"mqtt=mqtt://u:s3cret/x@b"} << true
                                           << "expected mqtt://" << QString() << QString();
    QTest::newRow("password before the scheme")
        << QStringList{"mqtt=u:s3cret://y@b"} << true << "--mqtt ***@b: expected mqtt://"
        << QString() << QString();
    QTest::newRow("path") << QStringList{"mqtt=mqtt://b/x"} << true << "after the host" << QString()
                          << QString();
    QTest::newRow("port 0") << QStringList{"mqtt=mqtt://b:0"} << true << "port" << QString()
                            << QString();
    // On the command line the option is a bare switch, which arrives as an empty value and counts
    // as on. In a file it carries "true" or "false", as the next rows have it.
    QTest::newRow("control on the command line") << QStringList{"mqtt=mqtt://b", "mqtt-control="}
                                                 << true << QString() << "mqtt://b:1883" << hass;
    QTest::newRow("control in a file") << QStringList{"mqtt=mqtt://b", "mqtt-control=true"} << true
                                       << QString() << "mqtt://b:1883" << hass;
    QTest::newRow("control off in a file") << QStringList{"mqtt=mqtt://b", "mqtt-control=false"}
                                           << true << QString() << "mqtt://b:1883" << hass;
    QTest::newRow("control neither true nor false")
        << QStringList{"mqtt=mqtt://b", "mqtt-control=maybe"} << true
        << "--mqtt-control maybe: expected true or false" << QString() << QString();
    // Options that only shape the connection are refused when there is none, so a forgotten --mqtt
    // does not pass in silence.
    QTest::newRow("control without mqtt")
        << QStringList{"mqtt-control="} << true << "--mqtt-control needs --mqtt" << QString()
        << QString();
    QTest::newRow("user without mqtt")
        << QStringList{"mqtt-user=u"} << true << "needs --mqtt" << QString() << QString();
    // The path is part of the message: it tells the operator which file to look at and gives
    // nothing away, unlike the content.
    QTest::newRow("missing password file")
        << QStringList{"mqtt=mqtt://b", "mqtt-user=u", "mqtt-password-file=/nonexistent/pw"} << true
        << "cannot read the MQTT password file /nonexistent/pw" << QString() << QString();
    QTest::newRow("password file without user")
        << QStringList{"mqtt=mqtt://b", "mqtt-password-file=PASSWORD"} << true
        << "needs --mqtt-user" << QString() << QString();
    // An empty file is an error and not an empty password, so a file that was never filled in is
    // told at startup and not by a refusing broker.
    QTest::newRow("empty password file")
        << QStringList{"mqtt=mqtt://b", "mqtt-user=u", "mqtt-password-file=EMPTY"} << true
        << "is empty" << QString() << QString();
    QTest::newRow("CA without TLS") << QStringList{"mqtt=mqtt://b", "mqtt-ca=PASSWORD"} << true
                                    << "needs an mqtts://" << QString() << QString();
    // The file is readable but holds the text of the password, which separates "cannot be used"
    // from "cannot be read" in the row after it.
    QTest::newRow("CA not a certificate")
        << QStringList{"mqtt=mqtts://b", "mqtt-ca=PASSWORD"} << true << "no usable certificate"
        << QString() << QString();
    QTest::newRow("CA missing") << QStringList{"mqtt=mqtts://b", "mqtt-ca=/nonexistent/ca"} << true
                                << "cannot read the MQTT CA file" << QString() << QString();
    QTest::newRow("wildcard topic") << QStringList{"mqtt=mqtt://b", "mqtt-topic=racks/#"} << true
                                    << "without wildcards" << QString() << QString();
    QTest::newRow("empty topic") << QStringList{"mqtt=mqtt://b", "mqtt-topic="} << true
                                 << "without wildcards" << QString() << QString();
    // With "/availability" the topic would pass the protocol's 65,535 bytes; so would the
    // configurations' topics under the prefix.
    const QString longest(65535 - 13, QLatin1Char('t'));
    // The 65,522 characters and the 13 of "/availability" make exactly 65,535, the last length
    // allowed. One more in the next row gives the 65,536 that the message has to name.
    QTest::newRow("longest topic") << QStringList{"mqtt=mqtt://b", "mqtt-topic=" + longest} << true
                                   << QString() << "mqtt://b:1883" << hass;
    QTest::newRow("topic too long")
        << QStringList{"mqtt=mqtt://b", "mqtt-topic=" + longest + 't'} << true
        << "--mqtt-topic: too long: it makes the topic 65536 bytes long" << QString() << QString();
    QTest::newRow("topic of 70000")
        << QStringList{"mqtt=mqtt://b", "mqtt-topic=" + QString(70000, 'r')} << true
        << "--mqtt-topic: too long" << QString() << QString();
    // The longest configuration topic adds the 35 characters of
    // "/binary_sensor/r1/controller/config" to the prefix, so 65,501 reaches 65,536 and 65,500
    // would still fit. A longer component, rack or object id would move this limit.
    QTest::newRow("prefix too long")
        << QStringList{"mqtt=mqtt://b", "mqtt-discovery-prefix=" + QString(65501, 'p')} << true
        << "--mqtt-discovery-prefix: too long: it makes the topic 65536 bytes long" << QString()
        << QString();
    // A byte that is no UTF-8 becomes U+FFFD as it is read.
    QTest::newRow("topic not UTF-8")
        << QStringList{"mqtt=mqtt://b", QStringLiteral("mqtt-topic=racks/\uFFFD")} << true
        << "--mqtt-topic: not valid UTF-8" << QString() << QString();
    QTest::newRow("prefix not UTF-8")
        << QStringList{"mqtt=mqtt://b", QStringLiteral("mqtt-discovery-prefix=ha\uFFFD")} << true
        << "--mqtt-discovery-prefix: not valid UTF-8" << QString() << QString();
}

void TestMqtt::settings()
{
    QFETCH(QStringList, options);
    QFETCH(bool, rackGiven);
    QFETCH(QString, error);
    QFETCH(QString, url);
    QFETCH(QString, prefix);

    QTemporaryDir dir;
    const QString passwordFile = dir.filePath(QStringLiteral("password"));
    const QString emptyFile = dir.filePath(QStringLiteral("empty"));
    {
        // The inner scope closes both files at its end, so their content is on disk before
        // readSettings() opens them.
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("s3cret\n");
        QFile empty(emptyFile);
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }
    QHash<QString, QString> given;
    // Taken by value because the two replacements change the text, and the row's own list must not
    // be touched.
    for (QString option : options) {
        option.replace(QStringLiteral("PASSWORD"), passwordFile);
        option.replace(QStringLiteral("EMPTY"), emptyFile);
        // Only the first "=" separates, so a value may contain more of them. An entry such as
        // "mqtt-control=" gives an empty value, which still counts as given.
        const auto equals = option.indexOf(QLatin1Char('='));
        given.insert(option.left(equals), option.mid(equals + 1));
    }
    // Keeps "not given" apart from "given and empty". The first lets a default apply, the second
    // is a choice: an empty prefix switches discovery off, and an empty mqtt-control switches
    // control on.
    const auto value = [&](const QString &name) -> std::optional<QString> {
        if (!given.contains(name))
            return std::nullopt;
        return given.value(name);
    };
    mqtt::Settings settings;
    QString reason;
    const bool ok = mqtt::readSettings(value, QStringLiteral("r1"), rackGiven, settings, reason);
    // Three rules hold for every refusal, beyond naming the cause: the reason is a single line,
    // fit for a log, and it never shows the password, whether that came from the URL or from the
    // file.
    if (!error.isEmpty()) {
        QVERIFY2(!ok, "accepted");
        QVERIFY2(reason.contains(error), qPrintable(reason));
        QVERIFY(!reason.contains(QLatin1Char('\n')));
        QVERIFY2(!reason.contains(QLatin1String("s3cret")), qPrintable(reason));
        return;
    }
    QVERIFY2(ok, qPrintable(reason));
    // The output counts as enabled exactly when the row expects a URL.
    QCOMPARE(settings.enabled(), !url.isEmpty());
    if (url.isEmpty())
        return;
    QCOMPARE(settings.broker.displayUrl(), url);
    QCOMPARE(settings.discoveryPrefix, prefix);
    // A topic that was given comes through unchanged, the longest one too; otherwise the root is
    // made from the rack's name.
    QCOMPARE(settings.topicRoot,
             given.value(QStringLiteral("mqtt-topic"), QStringLiteral("rack-monitor/r1")));
    // On when the option is given with anything but "false". The unreadable value "maybe" never
    // gets here, as its row ends in the branch for refusals.
    QCOMPARE(settings.control, given.contains(QStringLiteral("mqtt-control")) &&
                                   given.value(QStringLiteral("mqtt-control")) != "false");
}

void TestMqtt::discoveryMakesOneDevice()
{
    // Control is left out here, so the threshold is announced as a sensor.
    // controlAnnouncesANumber() covers the other form.
    const auto configs = mqtt::discoveryConfigs(
        {QStringLiteral("ha"), root, QStringLiteral("r1"), QStringLiteral("1.2.3")});
    QCOMPARE(configs.size(), 5);
    QSet<QString> uniqueIds;
    QJsonObject device;
    QHash<QString, QJsonObject> byTopic;
    for (const auto &config : configs) {
        const QJsonObject object = parsedObject(config.payload);
        QVERIFY2(!object.isEmpty(), config.payload.constData());
        byTopic.insert(config.topic, object);
        uniqueIds.insert(object.value(QLatin1String("unique_id")).toString());
        QVERIFY(object.value(QLatin1String("unique_id")).toString().contains(QLatin1String("r1")));
        // The first configuration sets the device and each one is compared with it. Home Assistant
        // joins entities into one device by that object, so a difference in any of them would
        // break up or alter the rack's entry.
        if (device.isEmpty())
            device = object.value(QLatin1String("device")).toObject();
        QCOMPARE(object.value(QLatin1String("device")).toObject(), device);
        const QJsonArray availability = object.value(QLatin1String("availability")).toArray();
        // The program's own availability has to be the first entry; the second, checked further
        // down, is the controller's.
        QCOMPARE(availability.first().toObject().value(QLatin1String("topic")).toString(),
                 root + QStringLiteral("/availability"));
    }
    // A set drops duplicates, so five entries prove that no two entities share an id, which would
    // make Home Assistant ignore one of them.
    QCOMPARE(uniqueIds.size(), 5);
    QCOMPARE(device.value(QLatin1String("sw_version")).toString(), QStringLiteral("1.2.3"));
    QVERIFY(!device.value(QLatin1String("name")).toString().isEmpty());
    QVERIFY(!device.value(QLatin1String("model")).toString().isEmpty());
    QVERIFY(!device.value(QLatin1String("identifiers")).toArray().isEmpty());

    // Where the configurations come from, for Home Assistant's log: the program, its version
    // and where to read about it.
    for (const auto &config : byTopic) {
        const QJsonObject origin = config.value(QLatin1String("origin")).toObject();
        QCOMPARE(origin.value(QLatin1String("name")).toString(), QStringLiteral("Rack Monitor"));
        QCOMPARE(origin.value(QLatin1String("sw_version")).toString(), QStringLiteral("1.2.3"));
        QCOMPARE(origin.value(QLatin1String("support_url")).toString(),
                 QStringLiteral("https://example.org/rack-monitor/"));
    }

    // Every announced entity is one the program knows it may announce: the next run that
    // leaves it out clears it.
    QSet<QString> announceable;
    // Builds the topics the way the program does, from component and object id. An entity that is
    // announced but left out of announceableEntities() would stay on the broker as a leftover once
    // a later run no longer has it.
    for (const auto &key : mqtt::announceableEntities())
        announceable.insert(mqtt::discoveryTopic(QStringLiteral("ha"), key.component,
                                                 QStringLiteral("r1"), key.object));
    for (auto topic = byTopic.keyBegin(); topic != byTopic.keyEnd(); ++topic)
        QVERIFY2(announceable.contains(*topic), qPrintable(*topic));

    // The threshold is a setting: no statistics of it. The controller's link is a diagnostic.
    struct Expected
    {
        // A null pointer means that the option must be absent from the configuration, and `state`
        // is the last part of the state topic.
        const char *topic, *deviceClass, *unit, *stateClass, *category, *state;
        // False only for the link itself: if that followed the controller, Home Assistant would
        // show it as unavailable at the very moment it should show "disconnected".
        bool followsController;
    };
    const Expected expected[] = {
        {"ha/sensor/r1/temperature/config", "temperature", "°C", "measurement", nullptr,
         "temperature", true},
        {"ha/sensor/r1/humidity/config", "humidity", "%", "measurement", nullptr, "humidity", true},
        {"ha/binary_sensor/r1/fan/config", "running", nullptr, nullptr, nullptr, "fan", true},
        {"ha/sensor/r1/threshold/config", "temperature", "°C", nullptr, nullptr, "threshold", true},
        {"ha/binary_sensor/r1/controller/config", "connectivity", nullptr, nullptr, "diagnostic",
         "controller", false},
    };
    // An absent option gives a null string, which equals the one made from a null pointer in the
    // table. A value of another type gives a text that no row expects, so it cannot pass for an
    // absent one.
    const auto optional = [](const QJsonObject &config, const char *key) {
        const QJsonValue value = config.value(QLatin1String(key));
        return value.isUndefined() ? QString() : value.toString(QStringLiteral("(no string)"));
    };
    for (const auto &entity : expected) {
        const QString topic = QString::fromUtf8(entity.topic);
        // Fails with the topic in the message; without it a missing entity would show up below as
        // an unexplained empty option.
        QVERIFY2(byTopic.contains(topic), entity.topic);
        const QJsonObject config = byTopic.value(topic);
        QCOMPARE(config.value(QLatin1String("device_class")).toString(),
                 QString::fromLatin1(entity.deviceClass));
        QCOMPARE(config.value(QLatin1String("state_topic")).toString(),
                 root + QLatin1Char('/') + QString::fromLatin1(entity.state));
        QCOMPARE(optional(config, "unit_of_measurement"), QString::fromUtf8(entity.unit));
        QCOMPARE(optional(config, "state_class"), QString::fromLatin1(entity.stateClass));
        QCOMPARE(optional(config, "entity_category"), QString::fromLatin1(entity.category));
        const QJsonArray availability = config.value(QLatin1String("availability")).toArray();
        if (entity.followsController) {
            QCOMPARE(availability.size(), 2);
            const QJsonObject controller = availability.at(1).toObject();
            QCOMPARE(controller.value(QLatin1String("topic")).toString(),
                     root + QStringLiteral("/controller"));
            QCOMPARE(controller.value(QLatin1String("payload_available")).toString(),
                     QStringLiteral("ON"));
            QCOMPARE(controller.value(QLatin1String("payload_not_available")).toString(),
                     QStringLiteral("OFF"));
            // With "all" both topics must say available, so an entity is greyed out when the
            // program is gone and also when only the controller is.
            QCOMPARE(config.value(QLatin1String("availability_mode")).toString(),
                     QStringLiteral("all"));
            // A value that is never refreshed turns unknown after this many seconds, so even a
            // broker that still holds the last one does not keep an old reading alive for good.
            QVERIFY(config.value(QLatin1String("expire_after")).toInt() > 60);
        } else {
            QCOMPARE(availability.size(), 1);
        }
    }
}

void TestMqtt::discoveryFollowsHomeAssistantsRules_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("fault"); // what the rules find; empty: none

    // The real configurations go through the rules in both forms. Most topics occur in both
    // passes, so the suffix is needed to keep the row names apart.
    for (const bool control : {false, true}) {
        for (const auto &config :
             mqtt::discoveryConfigs({QStringLiteral("ha"), root, QStringLiteral("r1"),
                                     QStringLiteral("1.2.3"), control}))
            QTest::addRow("%s%s", qPrintable(config.topic), control ? " with control" : "")
                << config.topic << config.payload << QString();
    }

    // The rules themselves find what Home Assistant refuses or drops, for each kind of entity.
    const QByteArray origin = R"("origin":{"name":"x"},"unique_id":"u")";
    // The shared part supplies what every entity must have, so only the option in `rest` can be at
    // fault. For "min" on a sensor the payload becomes
    // {"origin":{"name":"x"},"unique_id":"u","state_topic":"s","min":0}.
    const auto faulty = [&origin](const char *name, const char *topic, const QByteArray &rest,
                                  const char *fault) {
        QTest::newRow(name) << QString::fromLatin1(topic) << "{" + origin + "," + rest + "}"
                            << QString::fromUtf8(fault);
    };
    const char *sensor = "ha/sensor/r1/t/config";
    const char *binarySensor = "ha/binary_sensor/r1/t/config";
    const char *number = "ha/number/r1/t/config";
    faulty("no state topic", sensor, R"("name":"T")", "no state_topic");
    faulty("binary sensor without a state topic", binarySensor, R"("name":"T")", "no state_topic");
    faulty("unknown option", sensor, R"("state_topic":"s","colour":"red")",
           "unknown option colour");
    faulty("unknown option on a binary sensor", binarySensor, R"("state_topic":"s","colour":"red")",
           "unknown option colour");
    // This number has no bounds either and so gets "number bounds" as well. That does no harm,
    // because a row passes when its own fault is among those found.
    faulty("unknown option on a number", number, R"("command_topic":"c","colour":"red")",
           "unknown option colour");
    faulty("a number's option on a sensor", sensor, R"("state_topic":"s","min":0)",
           "min on a sensor");
    faulty("a sensor's option on a binary sensor", binarySensor,
           R"("state_topic":"s","state_class":"measurement")", "state_class on a binary_sensor");
    faulty("a unit on a binary sensor", binarySensor,
           R"("state_topic":"s","unit_of_measurement":"°C")",
           "unit_of_measurement on a binary_sensor");
    faulty("a sensor's option on a number", number, R"("command_topic":"c","expire_after":150)",
           "expire_after on a number");
    faulty("a binary sensor's option on a number", number,
           R"("command_topic":"c","payload_on":"ON")", "payload_on on a number");
    faulty("sensor as a setting", sensor, R"("state_topic":"s","entity_category":"config")",
           "a sensor as a setting");
    faulty("binary sensor as a setting", binarySensor,
           R"("state_topic":"s","entity_category":"config")", "a sensor as a setting");
    faulty("bad category", binarySensor, R"("state_topic":"s","entity_category":"settings")",
           "entity_category settings");
    faulty("bad state class", sensor, R"("state_topic":"s","state_class":"setting")",
           "state_class setting");
    faulty("option of the wrong type", number, R"("command_topic":"c","min":"0")",
           "min of the wrong type");
    // A plain "C" is text and of the right type, so the table lets it through; only the rule that
    // looks at the class and the unit together finds it.
    faulty("temperature in no unit", sensor,
           R"("state_topic":"s","device_class":"temperature","unit_of_measurement":"C")",
           "a temperature without its unit");
    faulty("availability without a topic", sensor,
           R"("state_topic":"s","availability":[{"payload_available":"ON"}])",
           "an availability without a topic");
    faulty("device without identifiers", sensor, R"("state_topic":"s","device":{"name":"d"})",
           "a device without identifiers");
    // The bounds are in order here, so the missing command topic stands alone.
    faulty("number without a command topic", number, R"("state_topic":"s","min":0,"max":100)",
           "no command_topic");
    faulty("number the wrong way round", number, R"("command_topic":"c","min":100,"max":0)",
           "number bounds");
    faulty("number with a step of 0", number, R"("command_topic":"c","min":0,"max":100,"step":0)",
           "number bounds");
    faulty("number in no known mode", number, R"("command_topic":"c","mode":"dial")", "mode dial");
    // The payload is sound; the topic alone is refused, and the whole topic is part of the fault.
    faulty("object id with a slash", "ha/sensor/r1/t/u/config", R"("state_topic":"s")",
           "topic ha/sensor/r1/t/u/config");
    // Written out in full, as faulty() would put an origin into the payload.
    QTest::newRow("no origin") << QString::fromLatin1(sensor)
                               << QByteArray(R"({"state_topic":"s","unique_id":"u"})")
                               << QStringLiteral("no origin");
    QTest::newRow("origin without a name")
        << QString::fromLatin1(sensor)
        << QByteArray(R"({"state_topic":"s","unique_id":"u","origin":{"sw_version":"1"}})")
        << QStringLiteral("an origin without a name");
}

void TestMqtt::discoveryFollowsHomeAssistantsRules()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, fault);
    const QJsonObject config = parsedObject(payload);
    // A payload that does not parse would become an empty object and collect faults for missing
    // options, hiding the real cause.
    QVERIFY2(!config.isEmpty(), payload.constData());
    const QStringList faults = homeAssistantFaults(QStringLiteral("ha"), topic, config);
    const QString found = faults.join(QStringLiteral("; "));
    // The two kinds of rows are checked with different strictness: a real configuration must have
    // no fault at all, while a faulty one must have the expected entry, spelled exactly, whatever
    // else is found.
    if (fault.isEmpty())
        QVERIFY2(faults.isEmpty(), qPrintable(found));
    else
        QVERIFY2(faults.contains(fault), qPrintable(found));
}

void TestMqtt::droppedEntityIsCleared()
{
    Broker broker;
    QVERIFY(broker.start());
    // What an earlier run announced and this one does not (an entity of the known set that is
    // not announced now), and another rack's configuration, which stays.
    const QString dropped = QStringLiteral("homeassistant/number/r1/threshold/config");
    const QString otherRack = QStringLiteral("homeassistant/sensor/r2/threshold/config");
    // Published with -r, so the broker keeps them as if earlier runs had left them there.
    for (const QString &topic : {dropped, otherRack}) {
        QVERIFY(run(QStringLiteral("mosquitto_pub"),
                    {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                     QString::number(broker.port()), QStringLiteral("-r"), QStringLiteral("-t"),
                     topic, QStringLiteral("-m"), QStringLiteral(R"({"name":"old"})")}));
    }
    // mosquitto_pub may end before the broker has dealt with its message, so the state of the
    // broker is polled and not read once.
    QTRY_COMPARE_WITH_TIMEOUT(
        Subscriber::retained(broker.port(), QStringLiteral("homeassistant/#")).size(), 2, 5000);

    // Subscribed before the client starts. It first gets the two old configurations, and waiting
    // for these makes sure that the empty message awaited below is seen live.
    Subscriber live(broker.port(), QStringLiteral("homeassistant/#"));
    QVERIFY(live.isConnected());
    QVERIFY(QTest::qWaitFor([&live] { return live.messages().size() == 2; }, 3000));
    Monitor monitor(plain(broker.port()), QStringLiteral("homeassistant"));
    // The component and object id give exactly the topic in `dropped` for rack r1. What is in this
    // list and not among the entities announced now is what the publisher clears on connecting.
    QList<mqtt::EntityKey> known = mqtt::announceableEntities();
    known.append({QStringLiteral("number"), QStringLiteral("threshold")});
    // Set before the client starts, so the list is in place when the connection comes up.
    monitor.publisher.setAnnounceable(known);
    monitor.publisher.update(rack(25, false));
    monitor.client.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 5000);

    // Cleared with an empty retained message; the five announced ones and the other rack's
    // remain.
    QVERIFY(live.waitFor(dropped, "", 3000));
    // The wildcards leave only the rack's own place fixed, so r2's configuration is not counted
    // among the five.
    QTRY_COMPARE_WITH_TIMEOUT(
        Subscriber::retained(broker.port(), QStringLiteral("homeassistant/+/r1/+/config")).size(),
        5, 5000);
    // An empty retained message makes a broker forget the topic, so `dropped` is absent here and
    // does not appear with an empty value. The sensor with the same object id must stay: the
    // component is part of what tells them apart.
    const auto held = Subscriber::retained(broker.port(), QStringLiteral("homeassistant/#"));
    QVERIFY(!held.contains(dropped));
    QVERIFY(held.contains(otherRack));
    QVERIFY(held.contains(QStringLiteral("homeassistant/sensor/r1/threshold/config")));
}

// Everything the rack ever held retained goes: its values, its availability (also "offline"
// after its end) and every configuration it can announce, with control on or off; another
// rack's topics stay.
void TestMqtt::forgetLeavesNothingOfTheRack()
{
    Broker broker;
    QVERIFY(broker.start());
    // The payload plays no part: forgetting goes by topic, so any text will do as something left
    // behind.
    const auto retain = [&broker](const QString &topic) {
        return run(QStringLiteral("mosquitto_pub"),
                   {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                    QString::number(broker.port()), QStringLiteral("-r"), QStringLiteral("-t"),
                    topic, QStringLiteral("-m"), QStringLiteral(R"({"name":"old"})")});
    };
    const QString otherValue = QStringLiteral("rack-monitor/r2/temperature");
    const QString otherConfig = QStringLiteral("homeassistant/sensor/r2/temperature/config");
    QVERIFY(retain(otherValue));
    QVERIFY(retain(otherConfig));

    mqtt::Settings settings;
    settings.broker = plain(broker.port());
    settings.topicRoot = root;
    settings.discoveryPrefix = QStringLiteral("homeassistant");
    settings.rack = QStringLiteral("r1");
    // Control on announces the threshold as a number; the sensor of a run without control is added
    // by hand further down, so both forms are there to be removed.
    settings.control = true;
    {
        // The inner scope ends the output before anything is forgotten. Still connected, it could
        // publish again what forget() has just removed.
        mqtt::BrokerOutput output(settings, QStringLiteral("1.2.3"));
        output.setLog([](bool, const QString &) {});
        output.update(rack(25, true));
        output.start();
        // Five configurations, and seven topics under the root: temperature, humidity, fan,
        // threshold, controller, state and availability.
        QTRY_VERIFY_WITH_TIMEOUT(
            Subscriber::retained(broker.port(), QStringLiteral("homeassistant/+/r1/+/config"))
                        .size() == 5 &&
                Subscriber::retained(broker.port(), root + QStringLiteral("/#")).size() == 7,
            8000);
        // A clean end leaves "offline" retained on the availability topic, so there are still
        // seven topics to remove.
        QVERIFY(output.finish(1s));
    }
    // The sensor a run without control announced.
    QVERIFY(retain(QStringLiteral("homeassistant/sensor/r1/threshold/config")));
    // Seven values, five configurations, the extra sensor and the two topics of the other rack
    // make 15. Waiting for them all keeps the removal from passing only because something had not
    // arrived yet.
    QTRY_COMPARE_WITH_TIMEOUT(Subscriber::retained(broker.port(), QStringLiteral("#")).size(), 15,
                              5000);

    QString error;
    // Gets the same settings as the output had, as root, prefix and rack are all that tells it
    // which topics belong to the rack.
    QVERIFY2(mqtt::forget(settings, 5s, error), qPrintable(error));
    // Acknowledged means gone: no waiting for it.
    QStringList left = Subscriber::retained(broker.port(), QStringLiteral("#")).keys();
    // The keys of a hash come in no fixed order. Sorted, "homeassistant/..." stands before
    // "rack-monitor/...", as in the expected list.
    left.sort();
    QCOMPARE(left, (QStringList{otherConfig, otherValue}));
    // It left no last will behind either.
    QTest::qWait(300);
    // A will or a late message would add a topic during the wait, and the count would no longer be
    // two.
    QCOMPARE(Subscriber::retained(broker.port(), QStringLiteral("#")).size(), 2);
}

void TestMqtt::forgetFailsClearly_data()
{
    QTest::addColumn<QString>("broker"); // "closed", "paused" or "refusing"
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing listens")
        << QStringLiteral("closed") << QStringLiteral("cannot connect to mqtt://127.0.0.1:");
    QTest::newRow("no answer") << QStringLiteral("paused") << QStringLiteral("no connection to");
    // The access list allows the rack's own tree and nothing else, so the values may be cleared
    // but the removal of a configuration is refused, and the error names that topic.
    QTest::newRow("a removal refused")
        << QStringLiteral("refusing")
        << QStringLiteral("refused a message on homeassistant/sensor/r1/temperature/config: "
                          "not authorized");
}

// The broker cannot be reached, does not answer or refuses a removal: false within the wait,
// with the reason.
void TestMqtt::forgetFailsClearly()
{
    QFETCH(QString, broker);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString acl = dir.filePath(QStringLiteral("acl"));
    {
        QFile file(acl);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("topic readwrite rack-monitor/r1/#\n");
    }
    // The fields of the setup are given by position, here and in the other tests: password file,
    // certificate, key, CA and access list. Those left empty are not used.
    Broker mosquitto(broker == QLatin1String("refusing") ? Broker::Setup{{}, {}, {}, {}, acl}
                                                         : Broker::Setup{});
    // For "closed" the broker is never started, yet it has a port number to give, on which nothing
    // listens.
    if (broker != QLatin1String("closed"))
        QVERIFY(mosquitto.start());
    if (broker == QLatin1String("paused"))
        mosquitto.pause();

    mqtt::Settings settings;
    settings.broker = plain(mosquitto.port());
    settings.topicRoot = root;
    settings.discoveryPrefix = QStringLiteral("homeassistant");
    settings.rack = QStringLiteral("r1");
    QElapsedTimer waited;
    waited.start();
    QString said;
    // The second is the limit for the whole call, connecting included, so every kind of failure
    // has to come back within it.
    QVERIFY(!mqtt::forget(settings, 1s, said));
    // Allows one more second for a busy machine; a wait that was applied to each step in turn
    // would go past it.
    QVERIFY2(waited.elapsed() < 2000, qPrintable(QString::number(waited.elapsed())));
    QVERIFY2(said.contains(error), qPrintable(said));
    if (broker == QLatin1String("paused"))
        mosquitto.resume();
}

// With control on, the threshold is a number Home Assistant sets, with the bounds and the
// command topic the program reads; the sensor of the same object id is cleared.
void TestMqtt::controlAnnouncesANumber()
{
    const auto configs = mqtt::discoveryConfigs(
        {QStringLiteral("ha"), root, QStringLiteral("r1"), QStringLiteral("1.2.3"), true});
    QCOMPARE(configs.size(), 5);
    QJsonObject number;
    for (const auto &config : configs) {
        // Home Assistant would show the threshold twice if the sensor went out next to the number.
        QVERIFY(config.topic != QLatin1String("ha/sensor/r1/threshold/config"));
        if (config.topic == QLatin1String("ha/number/r1/threshold/config"))
            number = parsedObject(config.payload);
    }
    QVERIFY(!number.isEmpty());
    QCOMPARE(number.value(QLatin1String("command_topic")).toString(),
             root + QStringLiteral("/threshold/set"));
    QCOMPARE(number.value(QLatin1String("state_topic")).toString(),
             root + QStringLiteral("/threshold"));
    // The default of -1 keeps an absent option from passing: with the usual default, a missing
    // "min" would read as the expected 0.
    QCOMPARE(number.value(QLatin1String("min")).toInt(-1), 0);
    QCOMPARE(number.value(QLatin1String("max")).toInt(-1), 100);
    QCOMPARE(number.value(QLatin1String("step")).toInt(-1), 1);
    QCOMPARE(number.value(QLatin1String("mode")).toString(), QStringLiteral("box"));
    QCOMPARE(number.value(QLatin1String("unit_of_measurement")).toString(), QStringLiteral("°C"));
    QCOMPARE(number.value(QLatin1String("entity_category")).toString(), QStringLiteral("config"));
    // Home Assistant would convert a temperature for a user who reads Fahrenheit.
    QVERIFY(!number.contains(QLatin1String("device_class")));
    QVERIFY(!number.contains(QLatin1String("state_class")));

    // On the broker: the sensor an earlier run announced goes, the number comes.
    Broker broker;
    QVERIFY(broker.start());
    const QString sensor = QStringLiteral("homeassistant/sensor/r1/threshold/config");
    const QString numberTopic = QStringLiteral("homeassistant/number/r1/threshold/config");
    QVERIFY(run(QStringLiteral("mosquitto_pub"),
                {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                 QString::number(broker.port()), QStringLiteral("-r"), QStringLiteral("-t"), sensor,
                 QStringLiteral("-m"), QStringLiteral(R"({"name":"old"})")}));
    // The leftover must be on the broker before the output connects, or its removal could come
    // first and the check below would find the sensor still there.
    QTRY_COMPARE_WITH_TIMEOUT(
        Subscriber::retained(broker.port(), QStringLiteral("homeassistant/#")).size(), 1, 5000);
    mqtt::Settings settings;
    settings.broker = plain(broker.port());
    settings.topicRoot = root;
    settings.discoveryPrefix = QStringLiteral("homeassistant");
    settings.rack = QStringLiteral("r1");
    settings.control = true;
    // Unlike droppedEntityIsCleared(), this hands over no list of entities: the output has to work
    // out from its settings alone that the sensor is to go.
    mqtt::BrokerOutput output(settings, QStringLiteral("1.2.3"));
    output.setLog([](bool, const QString &) {});
    output.update(rack(25, false));
    output.start();
    QHash<QString, QByteArray> held;
    // The assignment sits inside the condition, so each try takes a new snapshot and the one that
    // passed is still there for the check after it. Count and absence are tested on the same
    // snapshot.
    QTRY_VERIFY_WITH_TIMEOUT(
        (held = Subscriber::retained(broker.port(), QStringLiteral("homeassistant/+/r1/+/config")))
                    .size() == 5 &&
            !held.contains(sensor),
        8000);
    QVERIFY(held.contains(numberTopic));
}

void TestMqtt::thresholdCommands_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("retained");
    QTest::addColumn<bool>("early"); // published before the program connects
    QTest::addColumn<bool>("control");
    QTest::addColumn<bool>("taken"); // what the program answers when it is asked
    QTest::addColumn<int>("asked");  // the threshold the program is asked to take; -1: none
    QTest::addColumn<int>("warnings");
    QTest::addColumn<bool>("republished");

    // Covers the common case: not retained, sent after connecting, control on and the program
    // taking what it is asked. The order must follow the columns above.
    const auto row = [](const char *name, const QByteArray &payload, int asked, int warnings,
                        bool republished) {
        QTest::newRow(name) << payload << false << false << true << true << asked << warnings
                            << republished;
    };
    // The threshold is a whole number, yet 72.0 and 72.000 are accepted since only zeros follow
    // the point; 60.5 further down is refused and not rounded.
    row("integer", "35", 35, 0, false);
    row("as Home Assistant sends it", "72.0", 72, 0, false);
    row("zeros after the point", "72.000", 72, 0, false);
    row("lowest", "0", 0, 0, false);
    row("highest", "100", 100, 0, false);
    // A refused command gives one warning and the threshold in force once more, so that Home
    // Assistant's box goes back from 101 to 60.
    row("above the range", "101", -1, 1, true);
    row("below the range", "-5", -1, 1, true);
    row("a fraction", "60.5", -1, 1, true);
    row("text", "warm", -1, 1, true);
    row("spaces", " 35", -1, 1, true);
    row("empty", "", -1, 1, true);
    // Tests the log as much as the parser: the warning must stay below 200 characters though the
    // payload has 20,000.
    row("huge", QByteArray(20000, '9'), -1, 1, true);
    // Larger than 2^64, about 1.8 * 10^19, so a conversion that wraps round could turn it into a
    // small number; it has to fail instead.
    row("beyond 64 bits", "99999999999999999999", -1, 1, true);
    // A broker normally clears the retain flag for a subscription that already exists, unless an
    // MQTT 5 subscription asks to keep it; this row expects the flag to be seen. The command is
    // warned about and not carried out, and the threshold is not sent again.
    QTest::newRow("retained") << QByteArray("35") << true << false << true << true << -1 << 1
                              << false;
    // What the broker replays at every connection.
    QTest::newRow("retained, replayed")
        << QByteArray("35") << true << true << true << true << -1 << 1 << false;
    // The command goes nowhere: no question, no warning, no answer.
    QTest::newRow("control off") << QByteArray("35") << false << false << false << true << -1 << 0
                                 << false;
    // The window while the operator types: the box's threshold goes out again.
    QTest::newRow("not taken") << QByteArray("35") << false << false << true << false << 35 << 0
                               << true;
}

// A subscriber playing Home Assistant sets the threshold on <root>/threshold/set.
void TestMqtt::thresholdCommands()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, retained);
    QFETCH(bool, early);
    QFETCH(bool, control);
    QFETCH(bool, taken);
    QFETCH(int, asked);
    QFETCH(int, warnings);
    QFETCH(bool, republished);

    Broker broker;
    QVERIFY(broker.start());
    mqtt::Settings settings;
    settings.broker = plain(broker.port());
    settings.topicRoot = root;
    settings.rack = QStringLiteral("r1");
    settings.control = control;
    mqtt::BrokerOutput output(settings, QStringLiteral("1.2.3"));
    QStringList troubles;
    // Only lines logged as trouble count, so the line about the connection does not upset the
    // number of warnings.
    output.setLog([&troubles](bool trouble, const QString &line) {
        if (trouble)
            troubles.append(line);
    });
    QList<int> asks;
    // Notes the question and gives the row's answer. It changes no threshold, so the output goes
    // on holding 60 whatever it was asked.
    output.setThresholdCommand([&](int threshold) {
        asks.append(threshold);
        return taken;
    });
    const QString thresholdTopic = root + QStringLiteral("/threshold");
    // Subscribed before the output starts, so the first "60" is seen as it is published and later
    // ones can be counted.
    Subscriber live(broker.port(), thresholdTopic);
    QVERIFY(live.isConnected());
    // With QoS 1 mosquitto_pub ends only after the broker has acknowledged the message. For the
    // early row this means that the retained command is on the broker before the output connects.
    QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("-p"), QString::number(broker.port()),
                          QStringLiteral("-q"), QStringLiteral("1"),
                          QStringLiteral("-t"), root + QStringLiteral("/threshold/set")};
    if (retained)
        arguments << QStringLiteral("-r");
    // The option -n sends a message without a payload.
    if (payload.isEmpty())
        arguments << QStringLiteral("-n");
    else
        arguments << QStringLiteral("-m") << QString::fromLatin1(payload);
    if (early)
        QVERIFY(run(QStringLiteral("mosquitto_pub"), arguments));
    output.update(rack(25, false, 60));
    output.start();
    // The first value shows that the output is connected and publishing, so a command sent from
    // here on meets a running program.
    QVERIFY(live.waitFor(thresholdTopic, "60", 5000));
    // The baseline: a republished threshold carries the same "60", so only the number of messages
    // can show it.
    const int before = live.count(thresholdTopic);
    // The early command has been sent already and must not go out twice.
    if (!early)
        QVERIFY(run(QStringLiteral("mosquitto_pub"), arguments));

    // Read as it arrives: no update() is called from here on, and it is there within a second.
    if (asked >= 0)
        QTRY_COMPARE_WITH_TIMEOUT(asks, QList<int>{asked}, 1000);
    if (warnings > 0)
        QTRY_COMPARE_WITH_TIMEOUT(troubles.size(), warnings, 1000);
    if (republished)
        QTRY_VERIFY_WITH_TIMEOUT(live.count(thresholdTopic) > before, 1000);
    // And nothing more comes.
    QTest::qWait(1200);
    // Checked again after the wait, and exactly: the polls above end at the first match and would
    // not notice a second question or warning that came later.
    QCOMPARE(asks.size(), asked >= 0 ? 1 : 0);
    QCOMPARE(troubles.size(), warnings);
    if (warnings > 0) {
        QVERIFY2(troubles.first().contains(QLatin1String("threshold/set")),
                 qPrintable(troubles.first()));
        // Keeps a long payload from being copied whole into the log.
        QVERIFY(troubles.first().size() < 200);
    }
    // Checks both ways: a row that expects nothing new fails if the threshold was sent again.
    QCOMPARE(live.count(thresholdTopic) > before, republished);
    // Neither a refused command nor one merely asked about may change what is published: the topic
    // shows the threshold in force and not the one wished for.
    QCOMPARE(live.last(thresholdTopic), QByteArray("60"));
}

void TestMqtt::stateObject()
{
    // The 89 milliseconds show that they are written with three digits, as ".089". Written without
    // the zero they would read as 890.
    const QDateTime time(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    QJsonObject object = parsedObject(mqtt::Publisher::stateJson(rack(25, true), time));
    QCOMPARE(object.value(QLatin1String("time")).toString(),
             QStringLiteral("2026-03-04T05:06:07.089Z"));
    QCOMPARE(object.value(QLatin1String("temperature")).toInt(), 25);
    QCOMPARE(object.value(QLatin1String("humidity")).toInt(), 43);
    QCOMPARE(object.value(QLatin1String("fan")).toString(), QStringLiteral("ON"));
    QCOMPARE(object.value(QLatin1String("threshold")).toInt(), 60);
    QCOMPARE(object.value(QLatin1String("controller")).toString(), QStringLiteral("ON"));

    // A threshold outside 0 to 100 is none in force.
    const struct
    {
        // Both ends of the range are valid, and the values just outside it, -1 and 101, become
        // null. The state itself accepts any number; the limits are applied as it is published.
        qint64 threshold;
        QJsonValue published;
    } thresholds[] = {{0, 0},
                      {100, 100},
                      {150, QJsonValue::Null},
                      {-5, QJsonValue::Null},
                      {101, QJsonValue::Null},
                      {-1, QJsonValue::Null}};
    for (const auto &row : thresholds) {
        object = parsedObject(mqtt::Publisher::stateJson(rack(25, true, row.threshold), time));
        QVERIFY2(object.value(QLatin1String("threshold")) == row.published,
                 qPrintable(QString::number(row.threshold)));
    }

    // A state with nothing read yet has no controller and no figures. isNull() fails on an absent
    // key, so this proves that the four keys are always there and a reader need not tell "missing"
    // from "null".
    object = parsedObject(mqtt::Publisher::stateJson(mqtt::RackState(), time));
    for (const char *absent : {"temperature", "humidity", "fan", "threshold"})
        QVERIFY2(object.value(QLatin1String(absent)).isNull(), absent);
    QCOMPARE(object.value(QLatin1String("controller")).toString(), QStringLiteral("OFF"));
}

void TestMqtt::valuesRetainedAndCleared()
{
    Broker broker;
    QVERIFY(broker.start());
    Monitor monitor(plain(broker.port()), QStringLiteral("homeassistant"));
    // Without this the changes below would be held back to the refresh interval, which
    // movingFiguresWaitForTheRefresh() tests by itself.
    monitor.publisher.setRefreshInterval(0); // every change at once
    // Given before the connection exists: the publisher keeps the state and sends it once the
    // client is connected.
    monitor.publisher.update(rack(25, true));
    monitor.client.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 5000);

    // What a reader that comes later finds: every value, retained.
    QTRY_COMPARE_WITH_TIMEOUT(
        Subscriber::retained(broker.port(), root + QStringLiteral("/#")).size(), 7, 5000);
    // Read again after the count was right, so the values below come from one snapshot with all
    // seven topics.
    auto held = Subscriber::retained(broker.port(), root + QStringLiteral("/#"));
    QCOMPARE(held.value(root + QStringLiteral("/temperature")), QByteArray("25"));
    QCOMPARE(held.value(root + QStringLiteral("/humidity")), QByteArray("43"));
    QCOMPARE(held.value(root + QStringLiteral("/fan")), QByteArray("ON"));
    QCOMPARE(held.value(root + QStringLiteral("/threshold")), QByteArray("60"));
    QCOMPARE(held.value(root + QStringLiteral("/controller")), QByteArray("ON"));
    QCOMPARE(held.value(root + QStringLiteral("/availability")), QByteArray("online"));
    QCOMPARE(parsedObject(held.value(root + QStringLiteral("/state")))
                 .value(QLatin1String("temperature"))
                 .toInt(),
             25);
    QCOMPARE(Subscriber::retained(broker.port(), QStringLiteral("homeassistant/#")).size(), 5);

    // Changes as they come; a threshold that is no number any more is "None", which Home
    // Assistant shows as unknown.
    Subscriber live(broker.port(), root + QStringLiteral("/#"));
    QVERIFY(live.isConnected());
    // A new subscriber first gets the retained values. Waiting for one of them makes sure that the
    // changes below are seen as changes.
    QVERIFY(live.waitFor(root + QStringLiteral("/fan"), "ON", 3000));
    // Changes three figures at once and takes the threshold away; humidity stays as it was.
    monitor.publisher.update(rack(57, false, std::nullopt));
    QVERIFY(live.waitFor(root + QStringLiteral("/fan"), "OFF", 3000));
    QVERIFY(live.waitFor(root + QStringLiteral("/temperature"), "57", 3000));
    QVERIFY(live.waitFor(root + QStringLiteral("/threshold"), "None", 3000));
    // The state goes out after the values, and may reach the reader a little later.
    QTRY_VERIFY_WITH_TIMEOUT(parsedObject(live.last(root + QStringLiteral("/state")))
                                 .value(QLatin1String("threshold"))
                                 .isNull(),
                             3000);
    held = Subscriber::retained(broker.port(), root + QStringLiteral("/#"));
    QCOMPARE(held.value(root + QStringLiteral("/threshold")), QByteArray("None"));
    QCOMPARE(held.value(root + QStringLiteral("/fan")), QByteArray("OFF"));

    // A change that changes nothing publishes nothing.
    const int states = live.count(root + QStringLiteral("/state"));
    // The same state as before, given while the interval is 0, so only the comparison with what
    // was last sent can keep it back.
    monitor.publisher.update(rack(57, false, std::nullopt));
    QTest::qWait(300);
    QCOMPARE(live.count(root + QStringLiteral("/state")), states);
}

void TestMqtt::movingFiguresWaitForTheRefresh()
{
    Broker broker;
    QVERIFY(broker.start());
    Monitor monitor(plain(broker.port()));
    // The sleeps below are laid out around this second: 1100 ms is past it and 300 ms well inside.
    monitor.publisher.setRefreshInterval(1000);
    monitor.publisher.update(rack(25, false));
    monitor.client.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 5000);
    Subscriber live(broker.port(), root + QStringLiteral("/#"));
    QVERIFY(live.isConnected());
    const QString temperature = root + QStringLiteral("/temperature");
    QVERIFY(live.waitFor(temperature, "25", 3000));
    // Lets the interval since the first publication run out, so the next change counts as one
    // after a quiet spell.
    QTest::qWait(1100);

    // After a quiet spell a figure goes out at once; the next within the interval waits for
    // it, and only the last of those goes out, at the first update after it.
    monitor.publisher.update(rack(26, false));
    QVERIFY(live.waitFor(temperature, "26", 500));
    // Started right after the figure was seen. If the machine holds the test up for nearly a
    // second, the interval may be over and a later message would be right, so the check of the
    // clock below tells that apart from a real fault.
    QElapsedTimer clock;
    clock.start();
    // Two changes inside the interval: 28 replaces 27 while both wait, so 27 must never reach the
    // broker.
    monitor.publisher.update(rack(27, false));
    monitor.publisher.update(rack(28, false));
    QTest::qWait(300);
    QCOMPARE(live.last(temperature), QByteArray("26"));
    QVERIFY2(clock.elapsed() < 900, "the test itself was held up");
    // With the 300 ms above this makes 1100 ms, just past the interval.
    QTest::qWait(800);
    // The figure is the same as last time, but this call is what sends it: what is held back goes
    // out with an update after the interval.
    monitor.publisher.update(rack(28, false));
    QVERIFY(live.waitFor(temperature, "28", 500));
    // Counts only messages with this payload, where other calls of count() take every message on
    // the topic.
    const QByteArray skipped("27");
    QCOMPARE(live.count(temperature, &skipped), 0);

    // The fan going on after a quiet spell goes out at once; switching again within the
    // interval waits for it, and what it switched in between is never seen.
    monitor.publisher.update(rack(29, true));
    // Goes out at once though the temperature was sent a moment ago, so the quiet spell is counted
    // for each value by itself.
    QVERIFY(live.waitFor(root + QStringLiteral("/fan"), "ON", 500));
    clock.start();
    // Three changes within the interval end at "off", which differs from the "ON" that was sent,
    // so one message is due after it and the switching in between is dropped.
    monitor.publisher.update(rack(30, false));
    monitor.publisher.update(rack(30, true));
    monitor.publisher.update(rack(31, false));
    QTest::qWait(300);
    QCOMPARE(live.last(root + QStringLiteral("/fan")), QByteArray("ON"));
    QVERIFY2(clock.elapsed() < 900, "the test itself was held up");
    QTest::qWait(800);
    monitor.publisher.update(rack(31, false));
    QVERIFY(live.waitFor(root + QStringLiteral("/fan"), "OFF", 500));
    QVERIFY(live.waitFor(temperature, "31", 500));
    // A fourth message would mean that one of the short switches got through.
    QCOMPARE(live.count(root + QStringLiteral("/fan")), 3); // OFF as retained, ON, OFF

    // The controller going down goes out at once, with the figures held back.
    monitor.publisher.update(rack(31, true));
    // Built from a full state with only the link taken away, so the temperature of 32 is a change
    // that would normally have to wait.
    mqtt::RackState silent = rack(32, true);
    silent.controller = false;
    monitor.publisher.update(silent);
    // The loss of the link does not wait for the interval, and it takes the held figures along, so
    // a reader does not see "OFF" next to an older temperature.
    QVERIFY(live.waitFor(root + QStringLiteral("/controller"), "OFF", 500));
    QVERIFY(live.waitFor(temperature, "32", 500));
    // And what is held back goes out when the publisher is flushed.
    silent.temperature = 33;
    // The figure sent a moment ago starts a new interval and the link does not change this time,
    // so 33 would wait without the flush().
    monitor.publisher.update(silent);
    monitor.publisher.flush();
    QVERIFY(live.waitFor(temperature, "33", 500));
}

void TestMqtt::republishedAndRediscovered()
{
    Broker broker;
    QVERIFY(broker.start());
    Monitor monitor(plain(broker.port()), QStringLiteral("homeassistant"));
    // Shortened to 300 ms so that several rounds fit into the test. No update() is called below:
    // the repeats must come from the publisher alone.
    monitor.publisher.setRepublishInterval(300);
    monitor.publisher.update(rack(25, false));
    monitor.client.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 5000);

    Subscriber live(broker.port(), QStringLiteral("#"));
    QVERIFY(live.isConnected());
    const QString temperature = root + QStringLiteral("/temperature");
    // Four messages need at least three rounds, as the first may be the retained value that greets
    // a new subscriber.
    QTRY_VERIFY_WITH_TIMEOUT(live.count(temperature) >= 4, 5000);
    // Equal counts mean that every message carried the same figure: a repeat sends the current
    // value unchanged.
    const QByteArray same("25");
    QCOMPARE(live.count(temperature, &same), live.count(temperature));

    // Home Assistant says it is back: the configurations go out again.
    const QString config = QStringLiteral("homeassistant/sensor/r1/temperature/config");
    const int before = live.count(config);
    QVERIFY(run(QStringLiteral("mosquitto_pub"),
                {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                 QString::number(broker.port()), QStringLiteral("-t"),
                 QStringLiteral("homeassistant/status"), QStringLiteral("-m"),
                 QStringLiteral("online")}));
    QTRY_VERIFY_WITH_TIMEOUT(live.count(config) > before, 5000);
    QVERIFY(run(QStringLiteral("mosquitto_pub"),
                {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                 QString::number(broker.port()), QStringLiteral("-t"),
                 QStringLiteral("homeassistant/status"), QStringLiteral("-m"),
                 QStringLiteral("offline")}));
    // The baseline for "offline", which must not send the configurations again; only "online" asks
    // for them.
    const int afterOnline = live.count(config);
    QTest::qWait(500);
    QCOMPARE(live.count(config), afterOnline);
}

void TestMqtt::onlineBurstRediscoversOnce()
{
    Broker broker;
    QVERIFY(broker.start());
    Monitor monitor(plain(broker.port()), QStringLiteral("homeassistant"));
    monitor.client.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 5000);
    const QString configs = QStringLiteral("homeassistant/+/r1/+/config");
    // All five must be on the broker before the subscriber comes, so that it starts from exactly
    // five messages and the totals below can be compared.
    QTRY_COMPARE_WITH_TIMEOUT(Subscriber::retained(broker.port(), configs).size(), 5, 5000);
    Subscriber live(broker.port(), configs);
    QVERIFY(live.isConnected());
    QTRY_COMPARE_WITH_TIMEOUT(int(live.messages().size()), 5, 3000); // the retained ones

    // A thousand "online" at once: one republish of the five, after a short delay.
    QByteArray burst;
    // One line is one message, so this makes a thousand of them.
    for (int i = 0; i < 1000; ++i)
        burst += "online\n";
    QElapsedTimer clock;
    clock.start();
    // Lets the event loop run while the burst goes out, as the client has to take in the messages
    // while they come.
    QVERIFY(publishLines(broker.port(), QStringLiteral("homeassistant/status"), burst));
    QTRY_VERIFY_WITH_TIMEOUT(live.messages().size() > 5, 5000);
    // Timed from before the burst, so the answer comes about a second after the first "online" at
    // the earliest. This delay is what lets the others fall together with it.
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(3500);
    // Five retained ones and a single round of five. The wait before it is several times the
    // delay, so a second round would have shown up.
    QCOMPARE(int(live.messages().size()), 10);

    // The next burst gets its own.
    QVERIFY(publishLines(broker.port(), QStringLiteral("homeassistant/status"), "online\n"));
    // Shows that the delay starts anew: a flag left set after the first burst would hold back
    // every later one.
    QTRY_COMPARE_WITH_TIMEOUT(int(live.messages().size()), 15, 5000);
}

void TestMqtt::largeMessagesNeverArrive()
{
    Broker broker;
    QVERIFY(broker.start());
    Monitor monitor(plain(broker.port()), QStringLiteral("homeassistant"));
    monitor.client.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 5000);
    // Created after the connection and before anything is published, so it records exactly what
    // the broker passes on from here.
    QSignalSpy received(&monitor.client, &mqtt::Client::messageReceived);

    // More than the client takes: the broker keeps it from us; what fits comes.
    const QByteArray large(mqtt::Client::maximumPacketBytes + 1, 'x');
    // The payload alone is one byte above the limit, so with its header and topic the packet is
    // surely too large. MQTT 5 lets a client state this limit, and the broker then drops larger
    // messages for it.
    QVERIFY(publishLines(broker.port(), QStringLiteral("homeassistant/status"), large + '\n'));
    // Acts as a marker: it is sent after the large message, so once it has arrived the other one
    // is not merely late. "offline" was chosen over "online" because it sets off no rediscovery.
    QVERIFY(publishLines(broker.port(), QStringLiteral("homeassistant/status"), "offline\n"));
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 3000);
    QTest::qWait(300);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().at(1).toByteArray(), QByteArray("offline"));
    // A client that refused the packet itself would have had to close the connection; keeping it
    // up shows that the packet never came.
    QVERIFY(monitor.client.isConnected());
}

void TestMqtt::refusedPublishIsLogged()
{
    QTemporaryDir dir;
    const QString acl = dir.filePath(QStringLiteral("acl"));
    {
        QFile file(acl);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The rack may use its whole tree except for one topic, so the connection and the other
        // values work and the refusal concerns humidity alone.
        file.write("topic readwrite rack-monitor/r1/#\ntopic deny rack-monitor/r1/humidity\n");
    }
    Broker broker({{}, {}, {}, {}, acl});
    QVERIFY(broker.start());
    Monitor monitor(plain(broker.port()));
    monitor.publisher.setRefreshInterval(0);
    monitor.publisher.update(rack(25, false));
    monitor.client.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 5000);
    // One warning for the topic, however often it is refused; the others go through.
    const QString humidity = root + QStringLiteral("/humidity");
    // The line about the connection comes first and the refusal second.
    QTRY_COMPARE_WITH_TIMEOUT(monitor.lines.size(), 2, 5000);
    QVERIFY2(monitor.lines.at(1).contains(QStringLiteral("refused a message on ") + humidity +
                                          QStringLiteral(": not authorized")),
             qPrintable(monitor.lines.at(1)));
    // The refusal is logged with the flag set, so it counts here although the connection stands.
    QCOMPARE(monitor.troubles, 1);
    monitor.publisher.update(rack(26, false));
    QTRY_COMPARE_WITH_TIMEOUT(Subscriber::retained(broker.port(), root + QStringLiteral("/#"))
                                  .value(root + QStringLiteral("/temperature")),
                              QByteArray("26"), 5000);
    // Gives humidity a new value, so it is really published and refused again; an unchanged one
    // would not be sent. The number of lines must not grow from it.
    monitor.publisher.update([] {
        auto state = rack(26, false);
        state.humidity = 50;
        return state;
    }());
    QTest::qWait(500);
    QCOMPARE(monitor.lines.size(), 2);
    // What was refused is not held either, so a reader that comes later finds no humidity at all
    // and not an old one.
    QVERIFY(!Subscriber::retained(broker.port(), root + QStringLiteral("/#")).contains(humidity));
}

void TestMqtt::fallsBackToMqtt311()
{
    // It talks no more than the first exchange, which is enough here: the client counts as
    // connected once its CONNECT is accepted.
    OldBroker old;
    Monitor monitor(plain(old.server.serverPort()));
    monitor.client.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 5000);
    // Exactly one try for each level: MQTT 5 first, and 3.1.1 after the refusal.
    QCOMPARE(old.levels, (QList<int>{5, 4}));
    QCOMPARE(monitor.lines.size(), 2);
    QVERIFY2(monitor.lines.at(0).contains(QLatin1String("connecting with MQTT 3.1.1")),
             qPrintable(monitor.lines.at(0)));
    QVERIFY2(monitor.lines.at(1).contains(QLatin1String("connected to")),
             qPrintable(monitor.lines.at(1)));
    // An older broker is told of in the log but is no trouble, since the client gets its
    // connection in the end.
    QCOMPARE(monitor.troubles, 0);
}

void TestMqtt::triesEveryAddressOfTheName()
{
    // A name whose first address refuses (nothing listens on IPv6 here) and whose second is
    // the broker's.
    Broker broker;
    QVERIFY(broker.start());
    mqtt::BrokerSettings settings = plain(broker.port());
    // The name exists only in the lookup set below, so the test does not depend on the resolver of
    // the machine.
    settings.host = QStringLiteral("broker.test");
    Monitor monitor(settings);
    int lookups = 0;
    // Takes the place of the resolver. It calls back before it returns, so the client has to cope
    // with an answer that comes from within its own request.
    monitor.client.setLookup([&lookups](const QString &host, const auto &answer) {
        ++lookups;
        QHostInfo info;
        info.setHostName(host);
        info.setAddresses({QHostAddress(QStringLiteral("::1")), QHostAddress::LocalHost});
        // IPv6 stands first and has no listener, so the client reaches the broker only by going on
        // to the second address.
        answer(info);
    });
    monitor.client.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 5000);
    // Both addresses come from one answer; a second lookup would mean that the client had started
    // over.
    QCOMPARE(lookups, 1);
    // The refused first address is not logged, because the name as a whole could be reached.
    QCOMPARE(monitor.lines.size(), 1);
    QVERIFY2(monitor.lines.first().contains(QLatin1String("connected to mqtt://broker.test")),
             qPrintable(monitor.lines.first()));
}

void TestMqtt::backOffDoublesAndLogsOnce()
{
    // Something that takes each connection and closes it at once.
    QTcpServer closer;
    QVERIFY(closer.listen(QHostAddress::LocalHost));
    QElapsedTimer clock;
    QList<qint64> tries;
    // Notes the time of each connection and drops it without an answer. The clock is started
    // before the client, so the first entry is close to 0.
    connect(&closer, &QTcpServer::newConnection, &closer, [&] {
        while (QTcpSocket *socket = closer.nextPendingConnection()) {
            tries.append(clock.elapsed());
            socket->abort();
            socket->deleteLater();
        }
    });
    Monitor monitor(plain(closer.serverPort()));
    clock.start();
    monitor.client.start();
    // The fourth try comes after about 7 s, and the limit leaves room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(tries.size() >= 4, 12000);
    // Tries at 0, 1, 3 and 7 s: the waits between them double from one second.
    for (int i = 1; i < 4; ++i) {
        const qint64 wait = tries.at(i) - tries.at(i - 1);
        // Shifting doubles it: 1000 for the first wait, 2000 for the second and 4000 for the
        // third.
        const qint64 expected = 1000 << (i - 1);
        // A wait may be a little short because the times are taken on the side that accepts, and
        // rather longer because of the time it takes to connect.
        QVERIFY2(wait >= expected - 100 && wait <= expected + 700,
                 qPrintable(QStringLiteral("wait %1: %2 ms").arg(i).arg(wait)));
    }
    // Four failures for the same reason give one line, so a broker that is away for days does not
    // fill the log.
    QCOMPARE(monitor.lines.size(), 1);
    QVERIFY2(monitor.lines.first().contains(QLatin1String("cannot connect to mqtt://127.0.0.1")),
             qPrintable(monitor.lines.first()));
}

void TestMqtt::silentPeerIsGivenUp()
{
    // Something that takes the connection and never answers it.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    int connections = 0;
    // The connections are taken from the queue and kept open, as the server owns them; the client
    // sees an open line on which nothing comes.
    connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (silent.nextPendingConnection())
            ++connections;
    });
    Monitor monitor(plain(silent.serverPort()));
    QElapsedTimer waited;
    waited.start();
    // Processor time of this process, not time on the clock, so sleeping costs nothing and a loop
    // that spins shows up.
    const std::clock_t cpuBefore = std::clock();
    monitor.client.start();
    // Nothing may be logged before the client gives up, so the first line marks that moment; 15 s
    // leaves room beyond the 10 s limit.
    QTRY_COMPARE_WITH_TIMEOUT(monitor.lines.size(), 1, 15000);
    // Half a second below the limit allows for coarse timers, while a client that gave up early
    // would still be caught.
    QVERIFY2(waited.elapsed() >= 9500, qPrintable(QString::number(waited.elapsed())));
    // The wait is a wait: no turning round on a socket that is always writable.
    const double cpuSeconds = double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    QVERIFY2(cpuSeconds < 1.0, qPrintable(QStringLiteral("%1 s of CPU").arg(cpuSeconds)));
    QVERIFY2(monitor.lines.first().contains(QLatin1String("no answer within 10 s")),
             qPrintable(monitor.lines.first()));
    // The first retry comes after about a second, which the three seconds cover.
    QTRY_COMPARE_WITH_TIMEOUT(connections, 2, 3000); // and tried again
}

void TestMqtt::reconnectsAfterBrokerRestart()
{
    Broker broker;
    QVERIFY(broker.start());
    Monitor monitor(plain(broker.port()));
    monitor.publisher.setRefreshInterval(0); // every figure at once
    monitor.publisher.update(rack(25, false));
    monitor.client.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 5000);

    // The client is told nothing, so it has to find out from its socket that the connection is
    // gone.
    broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!monitor.client.isConnected(), 5000);
    // Monitoring goes on while the broker is away; what changed meanwhile comes with the
    // reconnection (this broker keeps nothing over a restart).
    monitor.publisher.update(rack(31, true));
    // Long enough for at least one failed try, which the count of log lines below relies on. The
    // client keeps the port it was given, so the broker has to come back on the same one.
    QTest::qWait(1500);
    QVERIFY(broker.start());
    // The waits between tries have grown while the broker was away, hence the longer limit.
    QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 10000);
    // Has to be 31 and not 25: what is sent on reconnecting is the latest state, not what was
    // published before the loss.
    QTRY_COMPARE_WITH_TIMEOUT(Subscriber::retained(broker.port(), root + QStringLiteral("/#"))
                                  .value(root + QStringLiteral("/temperature")),
                              QByteArray("31"), 5000);
    // A fresh subscriber, to see that changes are published again after the reconnection and not
    // only the first full state.
    Subscriber live(broker.port(), root + QStringLiteral("/#"));
    monitor.publisher.update(rack(32, true));
    QVERIFY(live.waitFor(root + QStringLiteral("/temperature"), "32", 3000));

    // One line per change: connected, lost, the failed tries (however many), connected.
    QCOMPARE(monitor.lines.size(), 4);
    QVERIFY2(monitor.lines.at(0).contains(QLatin1String("connected to")),
             qPrintable(monitor.lines.at(0)));
    QVERIFY2(monitor.lines.at(1).contains(QLatin1String("lost")), qPrintable(monitor.lines.at(1)));
    QVERIFY2(monitor.lines.at(2).contains(QLatin1String("cannot connect")),
             qPrintable(monitor.lines.at(2)));
    QVERIFY2(monitor.lines.at(3).contains(QLatin1String("connected to")),
             qPrintable(monitor.lines.at(3)));
    QCOMPARE(monitor.troubles, 2); // the lost connection and the failed tries
}

void TestMqtt::readsOnDemandWhenAsked()
{
    Broker broker;
    QVERIFY(broker.start());
    Monitor monitor(plain(broker.port()), QStringLiteral("homeassistant"));
    // Set before start(), so the client works this way from its first connection on.
    monitor.client.setReadOnDemand(true);
    monitor.publisher.update(rack(25, false));
    monitor.client.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 5000);
    // What was published on connecting awaits its acknowledgements, read by readAnswers().
    QVERIFY(monitor.client.awaitsAnswers());
    // The comma runs the read and then tests its effect, so every turn of the wait reads once
    // more. Without that nothing would change, as the event loop does not read in this mode.
    QTRY_VERIFY_WITH_TIMEOUT((monitor.client.readAnswers(), !monitor.client.awaitsAnswers()), 2000);
    // Created once the acknowledgements are in, so the counts below concern only the messages sent
    // from here on.
    QSignalSpy received(&monitor.client, &mqtt::Client::messageReceived);
    const QStringList status{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("-p"), QString::number(broker.port()),
                             QStringLiteral("-t"), QStringLiteral("homeassistant/status"),
                             QStringLiteral("-m"), QStringLiteral("online")};
    QVERIFY(run(QStringLiteral("mosquitto_pub"), status));

    // What the broker sends waits for the owner to read it, not for the event loop, and
    // with nothing awaited readAnswers() leaves it too.
    QTest::qWait(500);
    monitor.client.readAnswers();
    // The message has been at the socket for half a second by now. That it is still unread shows
    // that neither the loop nor readAnswers() took it.
    QCOMPARE(received.count(), 0);
    // A read takes what the library expects (the acknowledgements first), so a few may do.
    QTRY_COMPARE_WITH_TIMEOUT((monitor.client.readPending(), received.count()), 1, 2000);

    // Housekeeping that is not due within the time given waits for its timer; housekeeping
    // done ahead reads what the broker sent, as the timer's would, and starts the timer again.
    monitor.client.housekeepAhead(5000);
    // The housekeeping above was done ahead of time and its timer started again, so this second
    // message meets a timer that is not due for a while.
    QVERIFY(run(QStringLiteral("mosquitto_pub"), status));
    QTest::qWait(300);
    // Nothing falls due within 0 ms, so this must do nothing and the second message stays unread.
    monitor.client.housekeepAhead(0);
    QCOMPARE(received.count(), 1);
    // Looks five seconds ahead, finds the housekeeping due within them, does it now and reads the
    // message with it.
    QTRY_COMPARE_WITH_TIMEOUT((monitor.client.housekeepAhead(5000), received.count()), 2, 2000);

    // A broker gone is noticed at the next read.
    broker.stop();
    QTest::qWait(300);
    // The broker is gone already, but without a read the client cannot know; an owner that stops
    // reading goes on seeing the old state.
    QVERIFY(monitor.client.isConnected());
    QTRY_VERIFY_WITH_TIMEOUT((monitor.client.readPending(), !monitor.client.isConnected()), 3000);
    QVERIFY2(monitor.lines.last().contains(QLatin1String("lost")),
             qPrintable(monitor.lines.last()));
}

void TestMqtt::endingPublishesOffline()
{
    Broker broker;
    QVERIFY(broker.start());
    Subscriber live(broker.port(), root + QStringLiteral("/availability"));
    Monitor monitor(plain(broker.port()));
    monitor.client.start();
    QVERIFY(live.waitFor(root + QStringLiteral("/availability"), "online", 5000));
    // True means that the goodbye was delivered within the time. On a normal disconnect a broker
    // drops the will, so the "offline" seen below was published by finish() itself.
    QVERIFY(monitor.client.finish(1s));
    QVERIFY(live.waitFor(root + QStringLiteral("/availability"), "offline", 3000));
    // It has to be retained, so that a reader who comes after the end does not find "online".
    QCOMPARE(Subscriber::retained(broker.port(), root + QStringLiteral("/availability"))
                 .value(root + QStringLiteral("/availability")),
             QByteArray("offline"));
}

void TestMqtt::endingWithoutAnswerLeavesTheWill()
{
    Broker broker;
    QVERIFY(broker.start());
    Monitor monitor(plain(broker.port()));
    monitor.client.start();
    QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 5000);
    // "online" must be on the broker before it is paused; otherwise the "offline" at the end could
    // not be told from a value that was never replaced.
    QTRY_COMPARE_WITH_TIMEOUT(Subscriber::retained(broker.port(), root + QStringLiteral("/#"))
                                  .value(root + QStringLiteral("/availability")),
                              QByteArray("online"), 5000);

    // A broker that does not answer: the wait ends after a second, and the connection is
    // dropped without a goodbye, so the broker publishes the will when it comes back.
    broker.pause();
    QElapsedTimer waited;
    waited.start();
    // False tells the caller that nothing was acknowledged; the goodbye is left to the will.
    QVERIFY(!monitor.client.finish(1s));
    // The second is a limit for the whole call. Half a second more is allowed for the machine, not
    // for another wait inside.
    QVERIFY2(waited.elapsed() < 1500, qPrintable(QString::number(waited.elapsed())));
    broker.resume();
    // Nothing in this test publishes any more, so this value can come only from the broker
    // noticing the closed connection.
    QTRY_COMPARE_WITH_TIMEOUT(Subscriber::retained(broker.port(), root + QStringLiteral("/#"))
                                  .value(root + QStringLiteral("/availability")),
                              QByteArray("offline"), 5000);
}

void TestMqtt::followsTheMonitorCore()
{
    Broker broker;
    QVERIFY(broker.start());
    // Plays the device at the other end of the line. The test writes its reports and reads what
    // the monitor sends through `pty`.
    Controller controller;
    mqtt::Settings settings;
    settings.broker = plain(broker.port());
    settings.topicRoot = root;
    settings.rack = QStringLiteral("r1");
    QString error;
    // Loads the real module, so this test covers the whole way from the monitor to the broker. A
    // null pointer means failure, with the reason in `error`.
    const mqtt::ModuleInterface *module = mqtt::loadModule(error);
    QVERIFY2(module, qPrintable(error));
    monitor::RackMonitor monitor;
    site::MqttOutput output(*module, settings, QStringLiteral("1.2.3"));
    QStringList lines;
    output.setLog([&lines](bool, const QString &line) { lines.append(line); });
    // Attached before monitor.start(), so no change of the monitor is missed.
    output.attach(monitor);

    // When "offline" reaches a reader, the close commands are already on the line. They are
    // read, not counted with FIONREAD: that leaves out what the kernel has yet to pass from
    // one side of the pseudo-terminal to the other, and a read waits for it.
    std::atomic<int> closesAtOffline{-1};
    // The callback counts at the moment "offline" arrives, so only commands already written by
    // then are found. Until that moment the count is -1, which no real count can be, and it is
    // atomic because the test polls it from outside the callback.
    Subscriber live(broker.port(), root + QStringLiteral("/availability"),
                    [&closesAtOffline, &controller](const Subscriber::Message &message) {
                        if (message.payload == "offline")
                            closesAtOffline =
                                int(controller.pty.readAvailable().count(protocol::closeCommand));
                    });
    // The program is reachable before the monitor runs: availability speaks for the program, and
    // the controller has a topic of its own.
    QVERIFY(live.waitFor(root + QStringLiteral("/availability"), "online", 5000));
    monitor.start();
    // One report as the controller sends it, a figure and a line end.
    controller.pty.write("25\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(Subscriber::retained(broker.port(), root + QStringLiteral("/#"))
                                  .value(root + QStringLiteral("/temperature")),
                              QByteArray("25"), 5000);

    // A threshold typed between polls: while it is no number, or one outside 0 to 100, the
    // threshold is "None" and the state's threshold null; a valid one again, its value.
    const QString threshold = root + QStringLiteral("/threshold");
    QCOMPARE(Subscriber::retained(broker.port(), root + QStringLiteral("/#")).value(threshold),
             QByteArray("60"));
    // Valid and invalid texts take turns for the most part, so a value left over from the row
    // before would be noticed, and 100 tests the upper end.
    const struct
    {
        const char *text;
        QByteArray published;
        QJsonValue inState;
    } typed[] = {
        {"abc", "None", QJsonValue::Null},
        {"61", "61", 61},
        {"150", "None", QJsonValue::Null},
        {"100", "100", 100},
        {"-5", "None", QJsonValue::Null},
        {"", "None", QJsonValue::Null},
        {"62", "62", 62},
    };
    for (const auto &row : typed) {
        // Takes the text as it stands in the window, so half a number or an empty field gets here
        // too.
        monitor.setThresholdText(QString::fromLatin1(row.text));
        QHash<QString, QByteArray> held;
        // Both topics are checked in the same snapshot, since the plain value and the state object
        // are separate messages and one may arrive before the other.
        const auto shown = [&] {
            held = Subscriber::retained(broker.port(), root + QStringLiteral("/#"));
            return held.value(threshold) == row.published &&
                   parsedObject(held.value(root + QStringLiteral("/state")))
                           .value(QLatin1String("threshold")) == row.inState;
        };
        // `held` is filled by reference from within the check, so the message shows what the
        // broker had at the last try.
        QVERIFY2(
            QTest::qWaitFor(shown, 5000),
            qPrintable(QStringLiteral("'%1': %2, state %3")
                           .arg(QLatin1String(row.text), QString::fromUtf8(held.value(threshold)),
                                QString::fromUtf8(held.value(root + QStringLiteral("/state"))))));
    }

    // Throws away what the polls have written so far, so that only commands sent by end() are
    // counted.
    controller.pty.readAvailable();
    // Returns the number of close commands written, which the count taken at "offline" has to
    // equal.
    QCOMPARE(monitor.end(), 1000);
    // Waits for the callback to have run, which happens after end() has returned.
    QTRY_VERIFY_WITH_TIMEOUT(closesAtOffline >= 0, 3000);
    QCOMPARE(closesAtOffline.load(), 1000);
    QCOMPARE(lines.size(), 1); // connected, and nothing more: the end is no lost connection
    // After the end the link is down as well, so no reader takes the last figures for current
    // ones.
    QCOMPARE(Subscriber::retained(broker.port(), root + QStringLiteral("/#"))
                 .value(root + QStringLiteral("/controller")),
             QByteArray("OFF"));
}

void TestMqtt::quietPollsDoNotReachTheModule()
{
    Controller controller;
    monitor::RackMonitor monitor;
    // The list is global, so anything left in it would spoil the counts.
    toldStates.clear();
    // Default settings are enough, because the recording module ignores them.
    site::MqttOutput output(recordingModule, mqtt::Settings(), QStringLiteral("1"));
    output.attach(monitor);
    // Attaching tells the module the current state at once, without waiting for a first poll.
    QCOMPARE(toldStates.size(), 1);
    monitor.start();
    controller.pty.write("25\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(!toldStates.isEmpty() && toldStates.last().temperature == 25, 2000);

    // Three seconds of the same report: 15 polls, and the module hears of them about once a
    // second.
    const qsizetype before = toldStates.size();
    // Taken once the first figure has arrived, so only repeats of it are counted from here.
    QElapsedTimer clock;
    clock.start();
    // A report every 400 ms keeps the controller from being taken for silent, with a figure that
    // does not change.
    while (clock.elapsed() < 3000) {
        controller.pty.write("25\r\n");
        QTest::qWait(400);
    }
    const qsizetype quiet = toldStates.size() - before;
    // Three are expected in three seconds; one more or less allows for where the seconds fall.
    // Passing every poll on would give about 15.
    QVERIFY2(quiet >= 2 && quiet <= 4, qPrintable(QString::number(quiet)));
    // A change reaches it at the end of the poll that made it.
    controller.pty.write("26\r\n");
    // Fifteen polls in three seconds are one every 200 ms, so 400 ms is enough for the next poll
    // but too short for the one-second repeat to explain it.
    QTRY_VERIFY_WITH_TIMEOUT(toldStates.last().temperature == 26, 400);
    controller.pty.readAvailable();
    monitor.end();
}

void TestMqtt::tls_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("testCa");   // trust the test's CA, else the system's
    QTest::addColumn<QString>("named"); // the name in the broker's certificate
    QTest::addColumn<int>("days");      // how long it is valid
    QTest::addColumn<QString>("refusal");

    // A refusal names OpenSSL's reason.
    QTest::newRow("the test's CA") << "localhost" << true << "localhost" << 2 << QString();
    // An address is compared only with address entries, and the certificate has just a DNS name.
    // That localhost leads to the same broker does not count.
    QTest::newRow("an address, not the name") << "127.0.0.1" << true << "localhost" << 2
                                              << "certificate verify failed: IP address mismatch";
    QTest::newRow("another name") << "localhost" << true << "broker.test" << 2
                                  << "certificate verify failed: hostname mismatch";
    // The certificate is sound, but its chain ends in the test's CA, which the system does not
    // know.
    QTest::newRow("the system's CAs")
        << "localhost" << false << "localhost" << 2
        << "certificate verify failed: self-signed certificate in certificate chain";
    // The negative number puts the end of the validity one day back; CA and name are right, so
    // only the date can be the reason.
    QTest::newRow("expired") << "localhost" << true << "localhost" << -1
                             << "certificate verify failed: certificate has expired";
}

void TestMqtt::tls()
{
    QFETCH(QString, host);
    QFETCH(bool, testCa);
    QFETCH(QString, named);
    QFETCH(int, days);
    QFETCH(QString, refusal);

    // Declared before the broker and the client, so the files are removed only after both are
    // gone.
    Certificates certificates(named, days);
    QVERIFY(certificates.made);
    // The CA goes to the broker whatever the row says; whether the client trusts it is decided by
    // caFile further down.
    Broker broker({QString(), certificates.certificate, certificates.key, certificates.ca, {}});
    QVERIFY(broker.start());
    mqtt::BrokerSettings settings;
    settings.host = host;
    settings.port = broker.tlsPort();
    settings.tls = true;
    if (testCa)
        settings.caFile = certificates.ca;
    Monitor monitor(settings);
    // Shortens the waits to between 100 and 200 ms, so that the second and a half below holds
    // several tries; with the usual ones there would be no more than two.
    monitor.client.setRetryDelays(100, 200);
    monitor.publisher.update(rack(25, false));
    monitor.client.start();
    if (refusal.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 5000);
        // Read over the broker's plain port, so the check itself does not depend on TLS.
        QTRY_COMPARE_WITH_TIMEOUT(Subscriber::retained(broker.port(), root + QStringLiteral("/#"))
                                      .value(root + QStringLiteral("/temperature")),
                                  QByteArray("25"), 5000);
        return;
    }
    QTest::qWait(1500); // several tries
    QVERIFY(!monitor.client.isConnected());
    QCOMPARE(monitor.lines.size(), 1);
    QVERIFY2(monitor.lines.first().contains(refusal), qPrintable(monitor.lines.first()));
    // Not even the availability got there: the handshake fails before anything of the rack is
    // sent.
    QVERIFY(Subscriber::retained(broker.port(), root + QStringLiteral("/#")).isEmpty());
}

void TestMqtt::refusedTlsConnectionIsToldAtOnce()
{
    // A port nobody listens on: the library's handshake takes the refusal's error from the
    // socket, and the client must still see that the connection failed, not wait for an answer.
    QTcpServer closed;
    // Listens only to be given a free port and closes again, which leaves a number that nothing
    // answers on.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    mqtt::BrokerSettings settings = plain(closed.serverPort());
    closed.close();
    settings.tls = true;
    Monitor monitor(settings);
    monitor.client.start();
    QTRY_COMPARE_WITH_TIMEOUT(monitor.lines.size(), 1, 3000);
    // Checks the end of the line, so the reason has to be the socket's own and not a general TLS
    // error. The short limit above separates this from the 10 s wait for an answer.
    QVERIFY2(monitor.lines.first().endsWith(QLatin1String(": connection refused; trying again")),
             qPrintable(monitor.lines.first()));
}

void TestMqtt::password_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right") << QByteArray("c0rrect horse") << true;
    QTest::newRow("wrong") << QByteArray("wr0ng") << false;
}

void TestMqtt::password()
{
    QFETCH(QByteArray, password);
    QFETCH(bool, accepted);

    QTemporaryDir dir;
    const QString passwords = dir.filePath(QStringLiteral("passwords"));
    // The broker's password file always holds the right password; the rows change only what the
    // client sends.
    QVERIFY(run(QStringLiteral("mosquitto_passwd"),
                {QStringLiteral("-b"), QStringLiteral("-c"), passwords, QStringLiteral("rack"),
                 QStringLiteral("c0rrect horse")}));
    // Only the password file is set, so the client is judged by its user and password alone, over
    // a plain connection.
    Broker broker({passwords, {}, {}, {}, {}});
    QVERIFY(broker.start());

    // The password as the options read it from its file.
    const QString passwordFile = dir.filePath(QStringLiteral("password"));
    {
        QFile file(passwordFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // With a line end, as an editor would leave it. It must not become part of the password,
        // which the comparison further down makes sure of.
        file.write(password + '\n');
    }
    // The empty prefix switches discovery off, which lets readSettings() accept that no rack was
    // given.
    const QHash<QString, QString> given{{QStringLiteral("mqtt"), broker.url()},
                                        {QStringLiteral("mqtt-user"), QStringLiteral("rack")},
                                        {QStringLiteral("mqtt-password-file"), passwordFile},
                                        {QStringLiteral("mqtt-discovery-prefix"), QString()}};
    mqtt::Settings settings;
    QString error;
    QVERIFY2(mqtt::readSettings(
                 [&](const QString &name) -> std::optional<QString> {
                     if (!given.contains(name))
                         return std::nullopt;
                     return given.value(name);
                 },
                 QStringLiteral("r1"), false, settings, error),
             qPrintable(error));
    QCOMPARE(settings.broker.password, password);

    Monitor monitor(settings.broker);
    // The short waits let several refusals fit into the second and a half below.
    monitor.client.setRetryDelays(100, 200);
    monitor.client.start();
    if (accepted) {
        QTRY_VERIFY_WITH_TIMEOUT(monitor.client.isConnected(), 5000);
        return;
    }
    QTest::qWait(1500); // several tries, all refused
    QVERIFY(!monitor.client.isConnected());
    QCOMPARE(monitor.lines.size(), 1);
    // The broker's reason is passed on, so a wrong password does not look like a broker that is
    // away.
    QVERIFY2(
        monitor.lines.first().contains(QLatin1String("refused the connection: not authorized")),
        qPrintable(monitor.lines.first()));
    // The password that was refused must not appear in the log either.
    QVERIFY(!monitor.lines.first().contains(QString::fromLatin1(password)));
    // The client logs a refusal once, so only the broker's own log can show that it went on
    // trying. The spelling is the broker's and differs from the client's.
    QVERIFY2(broker.log().count(QLatin1String("not authorised")) >= 3, "tried only once");
}

// Sets up an application without a display, so the tests also run where there is none.
QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
