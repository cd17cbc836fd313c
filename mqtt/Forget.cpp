#include "Forget.h"

#include "Client.h"
#include "Discovery.h"
#include "Topics.h"

#include <QEventLoop>
#include <QTimer>

namespace mqtt {
namespace {

// A line of the client's, as the reason of a failure: without "MQTT: " and without the retry
// that will not come.
QString reasonOf(QString line)
{
    line.remove(QStringLiteral("; trying again"));
    if (line.startsWith(QLatin1String("MQTT: ")))
        line.remove(0, 6);
    return line;
}

} // namespace

QStringList retainedTopics(const Settings &settings)
{
    const Topics topics(settings.topicRoot);
    QStringList retained{topics.temperature, topics.humidity, topics.fan,         topics.threshold,
                         topics.controller,  topics.state,    topics.availability};
    if (!settings.discoveryPrefix.isEmpty()) {
        for (const EntityKey &entity : announceableEntities())
            retained.append(discoveryTopic(settings.discoveryPrefix, entity.component,
                                           settings.rack, entity.object));
    }
    return retained;
}

bool forget(const Settings &settings, std::chrono::milliseconds wait, QString &error)
{
    Client client(settings.broker, Client::Will{});
    QEventLoop loop;
    QString trouble;
    bool published = false;
    // The first trouble ends the wait: a connection that cannot be made, or is lost, is not
    // tried again; a removal refused is reported once all have been answered.
    client.setLog([&](bool bad, const QString &line) {
        if (!bad)
            return;
        if (trouble.isEmpty())
            trouble = reasonOf(line);
        if (!published)
            loop.quit();
    });
    QObject::connect(&client, &Client::connected, &loop, [&] {
        for (const QString &topic : retainedTopics(settings))
            client.publish(topic, QByteArray());
        published = true;
    });
    QObject::connect(&client, &Client::allAnswered, &loop, [&] {
        if (published)
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(wait);
    client.start();
    // The broker's address needs no look-up, or the client has failed at once (no TLS).
    if (trouble.isEmpty())
        loop.exec();

    const bool answered = published && client.isConnected() && !client.awaitsAnswers();
    const QString seconds = QString::number(double(wait.count()) / 1000.0);
    QString failure = trouble;
    if (failure.isEmpty() && !answered)
        failure = published ? QStringLiteral("%1 did not acknowledge every removal within %2 s")
                                  .arg(settings.broker.displayUrl(), seconds)
                            : QStringLiteral("no connection to %1 within %2 s")
                                  .arg(settings.broker.displayUrl(), seconds);
    // A goodbye when connected; there is no will to wait for.
    client.finish(std::chrono::milliseconds(0));
    if (!failure.isEmpty()) {
        error = failure;
        return false;
    }
    return true;
}

} // namespace mqtt
