#pragma once

#include "Discovery.h"
#include "RackState.h"
#include "Topics.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <optional>

namespace mqtt {

class Client;

// Keeps the rack's topics on the broker up to date: each value as it changes, all of them
// again every minute (so that a reader can tell a still rack from a dead monitor) and on every
// connection, with the availability and, when discovery is on, Home Assistant's
// configurations (after clearing those of entities the program can announce and does not
// now), which go out again when Home Assistant says it is back online: once for a
// burst of such messages, a random 1 to 3 s after the first, so that racks do not all answer
// Home Assistant's start at the same moment and a flood of them costs one republish. A change
// of what the rack does (the controller up or down, the threshold, a figure appearing or going)
// goes out at once, and so does the fan going on or off, unless it last changed on the broker
// less than a refresh interval ago: a fan that switches again within seconds goes out when they
// are over, as it is then. Figures that only move go out at most every refresh interval. Every
// message costs a send, the broker's acknowledgement and reading it.
class Publisher : public QObject
{
    Q_OBJECT

public:
    // `discovery.prefix` empty: no discovery.
    Publisher(Client &client, DiscoveryIdentity discovery, QObject *parent = nullptr);

    void update(const RackState &state);
    // Publishes what update() has held back, now.
    void flush();
    // Publishes the threshold (and the state object) again, changed or not: the answer to a
    // threshold that was asked for and not taken, so that Home Assistant shows the one in force.
    void republishThreshold();
    // The "state" object's JSON for `state` at `time`.
    static QByteArray stateJson(const RackState &state, const QDateTime &time);

    void setRepublishInterval(int milliseconds) { m_republish.setInterval(milliseconds); }
    void setRefreshInterval(int milliseconds) { m_refreshMs = milliseconds; }
    // The entities whose configurations are cleared when not announced; by default every
    // entity the program can announce.
    void setAnnounceable(QList<EntityKey> announceable)
    {
        m_announceable = std::move(announceable);
    }

private:
    void publishChanges();
    void publishEverything();
    void publishDiscovery();
    void clearUnannounced();
    void publishValue(const QString &topic, const std::optional<QByteArray> &payload,
                      bool whenUnchanged);
    void statusReceived(const QString &topic, const QByteArray &payload);

    Client &m_client;
    DiscoveryIdentity m_discovery;
    Topics m_topics;
    RackState m_state;
    QList<EntityKey> m_announceable = announceableEntities();
    QHash<QString, QByteArray> m_published; // what the broker holds, since the connection
    QTimer m_republish;
    QTimer m_rediscover; // from Home Assistant's "online" to the republish of the configurations
    QElapsedTimer m_sincePublished;
    QElapsedTimer m_sinceFanPublished; // since the fan last changed on the broker
    bool m_heldBack = false;           // m_state has moved since it was last published
    bool m_fanHeld = false;            // and the fan with it
    int m_refreshMs = 10000;
};

} // namespace mqtt
