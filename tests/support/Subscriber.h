#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QTest>
#include <functional>
#include <mosquitto.h>
#include <mutex>
#include <vector>

// An independent MQTT client on the broker's plain port that records what it receives, on
// libmosquitto's own thread, while the test's event loop drives the client under test.
class Subscriber
{
public:
    struct Message
    {
        QString topic;
        QByteArray payload;
        bool retained;
    };

    // `onMessage`, if given, sees each message as it arrives, on libmosquitto's thread.
    Subscriber(quint16 port, const QString &filter,
               std::function<void(const Message &)> onMessage = {})
        : m_onMessage(std::move(onMessage))
    {
        mosquitto_lib_init();
        m_instance = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(
            m_instance, [](mosquitto *, void *self, const mosquitto_message *message) {
                auto *subscriber = static_cast<Subscriber *>(self);
                const Message received{
                    QString::fromUtf8(message->topic),
                    QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
                    message->retain};
                if (subscriber->m_onMessage)
                    subscriber->m_onMessage(received);
                const std::lock_guard<std::mutex> lock(subscriber->m_mutex);
                subscriber->m_messages.push_back(received);
            });
        m_connected = mosquitto_connect(m_instance, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
                      mosquitto_subscribe(m_instance, nullptr, filter.toUtf8().constData(), 1) ==
                          MOSQ_ERR_SUCCESS &&
                      mosquitto_loop_start(m_instance) == MOSQ_ERR_SUCCESS;
    }
    ~Subscriber()
    {
        mosquitto_disconnect(m_instance);
        mosquitto_loop_stop(m_instance, true);
        mosquitto_destroy(m_instance);
    }
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    bool isConnected() const { return m_connected; }

    std::vector<Message> messages()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    // How often `topic` has come, with `payload` if one is given.
    int count(const QString &topic, const QByteArray *payload = nullptr)
    {
        int seen = 0;
        for (const auto &message : messages())
            seen += message.topic == topic && (!payload || message.payload == *payload);
        return seen;
    }
    // The last payload of `topic`, or a null array.
    QByteArray last(const QString &topic)
    {
        QByteArray payload;
        for (const auto &message : messages()) {
            if (message.topic == topic)
                payload = message.payload;
        }
        return payload;
    }
    // Waits (running the event loop) until `topic` has `payload` as its last message.
    bool waitFor(const QString &topic, const QByteArray &payload, int milliseconds)
    {
        return QTest::qWaitFor([&] { return last(topic) == payload; }, milliseconds);
    }

    // What the broker holds retained under `filter`: a new subscriber's first messages, once
    // a quarter of a second passes without one.
    static QHash<QString, QByteArray> retained(quint16 port, const QString &filter)
    {
        Subscriber subscriber(port, filter);
        QElapsedTimer quiet;
        quiet.start();
        size_t seen = 0;
        // Quiet or not after three seconds, what has come is what is held.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                const size_t now = subscriber.messages().size();
                if (now != seen) {
                    seen = now;
                    quiet.restart();
                }
                return quiet.elapsed() > 250;
            },
            3000));
        QHash<QString, QByteArray> held;
        for (const auto &message : subscriber.messages()) {
            if (message.retained)
                held.insert(message.topic, message.payload);
        }
        return held;
    }

private:
    std::function<void(const Message &)> m_onMessage;
    mosquitto *m_instance = nullptr;
    bool m_connected = false;
    std::mutex m_mutex;
    std::vector<Message> m_messages;
};
