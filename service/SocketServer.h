#pragma once

#include "SocketClient.h"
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
// the handler, or an error reply.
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

    // Sends the line to every client.
    void broadcast(const QByteArray &line);
    // Sends the line to every client and closes every connection; no more are taken.
    void closeAll(const QByteArray &lastLine);
    int clientCount() const { return int(m_clients.size()); }
    QByteArray path() const { return m_path; }

    static QByteArray json(const QJsonObject &object);
    static QByteArray reply(const QJsonValue &id);
    static QByteArray errorReply(const QJsonValue &id, const char *code, const QString &message);

private:
    void acceptWaiting();
    bool admit(const platform::PeerCredentials &peer, bool mayControl, QString &why) const;
    void lineFrom(SocketClient &client, const QByteArray &line);
    void closed(SocketClient *client, const QString &why);

    const platform::JournalLog &m_log;
    QByteArray m_path;
    platform::UniqueFd m_listening;
    std::unique_ptr<QSocketNotifier> m_acceptNotifier;
    std::vector<SocketClient *> m_clients; // children of the server
    Welcome m_welcome;
    CommandHandler m_handler;
};

} // namespace service
