#pragma once

#include "SocketClient.h"
#include "platform/EpollSet.h"
#include "platform/JournalLog.h"
#include "platform/UnixSocket.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <vector>

namespace service {

// The service's local socket: accepts clients on the event loop, decides what each may do from
// the kernel's peer credentials (root and the group rack-operator may change things, anyone may
// watch), keeps the connection limits, and turns each line a client sends into a command for
// the handler, or an error reply. The listening socket and every client are watched in one
// epoll set, and the event loop watches only that set.
class SocketServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int mostClients = 32;
    static constexpr int mostPerUser = 8;
    // Slots beyond mostClients that only root and the operators may take.
    static constexpr int operatorSlots = 4;
    static constexpr const char *operatorGroup = "rack-operator";

    // What a client's command is handed to: the client, its id and command, the whole line.
    using CommandHandler = std::function<void(SocketClient &client, const QJsonValue &id,
                                              const QString &command, const QJsonObject &line)>;
    // What a new client hears first.
    using Welcome = std::function<void(SocketClient &client)>;

    SocketServer(const platform::JournalLog &log, QObject *parent = nullptr);
    ~SocketServer() override;

    // Listens at path. A socket left there that refuses connections is removed first; one that
    // answers belongs to a running service, and then this fails. False, with the reason.
    bool listen(const QByteArray &path, QString &error);
    void setHandlers(Welcome welcome, CommandHandler handler);

    // Queues the line for every client; flush sends what is queued. Lines queued together go
    // out in one write to each client.
    void broadcast(const QByteArray &line);
    void flush();
    // Sends the line to every client and closes every connection; no more are taken.
    void closeAll(const QByteArray &lastLine);
    int clientCount() const { return int(m_clients.size()); }
    bool hasClients() const { return !m_clients.empty(); }
    QByteArray path() const { return m_path; }

    static QByteArray json(const QJsonObject &object);
    static QByteArray reply(const QJsonValue &id, const QJsonObject &more = {});
    static QByteArray errorReply(const QJsonValue &id, const char *code, const QString &message);

private:
    void serveReady();
    void acceptWaiting();
    bool admit(const platform::PeerCredentials &peer, bool mayControl, QString &why) const;
    void lineFrom(SocketClient &client, const QByteArray &line);
    void closed(SocketClient *client, const QString &why);

    const platform::JournalLog &m_log;
    QByteArray m_path;
    platform::UniqueFd m_listening;
    platform::EpollSet m_watched;
    std::unique_ptr<QSocketNotifier> m_readyNotifier;
    std::vector<SocketClient *> m_clients; // children of the server
    std::vector<SocketClient *> m_sending; // the clients a flush sends to
    std::uint64_t m_lastKey = 0;           // the listening socket's; clients count up from it
    QByteArray m_queued;                   // lines for every client, not yet sent
    Welcome m_welcome;
    CommandHandler m_handler;
};

} // namespace service
