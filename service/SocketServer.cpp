/*
 * Serves a local socket to many clients from one epoll set, which a single notifier links to the
 * Qt event loop. serveReady either accepts connections or hands events to a client, whose lines
 * come back through lineFrom to the command handler. Broadcast lines collect in m_queued until
 * flush sends them to the whole list, and flush also runs before a welcome or a reply so that each
 * client sees changes in order. The handlers should be set before the event loop runs, and a
 * client leaves the list through closed.
 */
#include "SocketServer.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace service {
namespace {

// The operators' group as the system has it now: a group made after the start counts.
std::optional<gid_t> operatorGroupId()
{
    if (const group *entry = ::getgrnam(SocketServer::operatorGroup))
        return entry->gr_gid;
    return std::nullopt;
}

// Marks the listening socket's events in the set. Clients are numbered from ++m_lastKey, which
// must never yield this value.
constexpr std::uint64_t listeningKey = 0;

} // namespace

SocketServer::SocketServer(const platform::JournalLog &log, QObject *parent)
    : QObject(parent)
    , m_log(log)
{}

// The clients hold a reference to m_watched and use it in their destructors. Left to QObject, they
// would be deleted only after this class's members are gone.
SocketServer::~SocketServer()
{
    // The clients go before the set that watches them.
    qDeleteAll(findChildren<SocketClient *>(Qt::FindDirectChildrenOnly));
    // The socket file goes with the service; nothing else is removed in its place.
    struct stat atPath;
    // m_listening is valid only after listen succeeded, so a server turned away because another
    // one answers does not remove that one's file. lstat looks at the path itself and does not
    // follow a link.
    if (m_listening.isValid() && ::lstat(m_path.constData(), &atPath) == 0 &&
        S_ISSOCK(atPath.st_mode))
        ::unlink(m_path.constData());
}

bool SocketServer::listen(const QByteArray &path, QString &error)
{
    using platform::SocketProbe;
    const QString shown = QString::fromLocal8Bit(path);
    // Only a socket that refuses connections is taken for a leftover and removed; one that
    // answers, or a file of another kind, ends the start with the path untouched.
    switch (platform::unix_socket::probe(path)) {
    case SocketProbe::Answering:
        error = QStringLiteral("the socket %1 answers: another rack-monitord serves this rack")
                    .arg(shown);
        return false;
    case SocketProbe::NoSocket:
        error =
            QStringLiteral("%1 exists and is no socket left behind; it is left alone").arg(shown);
        return false;
    case SocketProbe::Refusing:
        if (::unlink(path.constData()) != 0) {
            error = QStringLiteral("cannot remove the stale socket %1").arg(shown);
            return false;
        }
        m_log.info(QStringLiteral("removed the stale socket %1").arg(shown));
        break;
    case SocketProbe::Absent:
        break;
    }
    QString why;
    m_listening = platform::unix_socket::listenAt(path, why);
    if (!m_listening.isValid()) {
        error = QStringLiteral("cannot serve the socket %1: %2").arg(shown, why);
        return false;
    }
    if (!m_watched.isValid() || !m_watched.add(m_listening.get(), listeningKey, true, false)) {
        error = QStringLiteral("cannot serve the socket %1: no epoll set").arg(shown);
        // Listening has already created the socket file, so it is removed again here: the
        // destructor would not do it once m_listening is invalid.
        m_listening.reset();
        ::unlink(path.constData());
        return false;
    }
    m_path = path;
    // An epoll descriptor is itself readable while anything in its set is ready, so one notifier
    // covers the listening socket and all clients.
    m_readyNotifier = std::make_unique<QSocketNotifier>(m_watched.fd(), QSocketNotifier::Read);
    connect(m_readyNotifier.get(), &QSocketNotifier::activated, this, &SocketServer::serveReady);
    m_log.info(QStringLiteral("serving the socket %1").arg(shown));
    return true;
}

void SocketServer::setHandlers(Welcome welcome, CommandHandler handler)
{
    m_welcome = std::move(welcome);
    m_handler = std::move(handler);
}

QByteArray SocketServer::json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray SocketServer::reply(const QJsonValue &id, const QJsonObject &more)
{
    // The fixed keys are inserted after the caller's, so a "type", "id" or "ok" in more is
    // overwritten.
    QJsonObject line = more;
    line.insert(QStringLiteral("type"), QStringLiteral("reply"));
    line.insert(QStringLiteral("id"), id);
    line.insert(QStringLiteral("ok"), true);
    return json(line);
}

QByteArray SocketServer::errorReply(const QJsonValue &id, const char *code, const QString &message)
{
    return json({{QStringLiteral("type"), QStringLiteral("reply")},
                 {QStringLiteral("id"), id},
                 {QStringLiteral("ok"), false},
                 {QStringLiteral("error"), QLatin1String(code)},
                 {QStringLiteral("message"), message}});
}

bool SocketServer::admit(const platform::PeerCredentials &peer, bool mayControl, QString &why) const
{
    const int total = clientCount();
    // The newcomer is not in the list yet, hence >=: a total equal to the limit already refuses
    // it. Clients that may control get operatorSlots on top, so ordinary ones cannot keep them
    // out.
    if (total >= mostClients + (mayControl ? operatorSlots : 0)) {
        why = QStringLiteral("the service takes no more clients (%1)").arg(total);
        return false;
    }
    // Root is exempt from the limit per user, though not from the total above.
    if (peer.uid != 0) {
        const auto sameUser =
            std::count_if(m_clients.begin(), m_clients.end(), [&peer](const SocketClient *client) {
                return client->peer().uid == peer.uid;
            });
        if (sameUser >= mostPerUser) {
            why = QStringLiteral("at most %1 clients of one user").arg(mostPerUser);
            return false;
        }
    }
    return true;
}

void SocketServer::serveReady()
{
    // A bounded number per wake-up; the set stays ready for the rest.
    epoll_event events[64];
    const int count = m_watched.ready(events, 64);
    for (int i = 0; i < count; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == listeningKey) {
            // A handler may have called closeAll earlier in this batch; without the notifier,
            // nothing more is accepted.
            if (m_readyNotifier)
                acceptWaiting();
            continue;
        }
        // By key, not by pointer: a client closed by an earlier event of this batch is gone
        // from the list, and its key is never given again.
        const auto client =
            std::find_if(m_clients.begin(), m_clients.end(),
                         [key](const SocketClient *client) { return client->key() == key; });
        if (client != m_clients.end())
            (*client)->ready(events[i].events);
    }
}

void SocketServer::acceptWaiting()
{
    // Lines queued for the clients so far go out before anything a new client hears.
    flush();
    // A bounded number per wake-up, so that a storm of connections leaves the timers their turn.
    for (int accepted = 0; accepted < 16; ++accepted) {
        platform::UniqueFd socket = platform::unix_socket::accept(m_listening.get());
        if (!socket.isValid())
            return;
        platform::PeerCredentials peer;
        if (!platform::unix_socket::peerCredentials(socket.get(), peer))
            continue; // no credentials, no client
        // The group is looked up for each connection, but the answer is fixed for that client's
        // life: a later change of membership counts from its next connection. Without such a
        // group, only root may control.
        const auto operators = operatorGroupId();
        const bool mayControl = peer.uid == 0 || (operators && peer.inGroup(*operators));
        auto *client =
            new SocketClient(std::move(socket), peer, mayControl, m_watched, ++m_lastKey, this);
        if (client->isClosed()) {
            client->deleteLater();
            continue;
        }
        QString why;
        if (!admit(peer, mayControl, why)) {
            // This client is neither listed nor connected to closed, so it has to be deleted here
            // and leaves no trace in the list.
            client->sendAndClose(json({{QStringLiteral("type"), QStringLiteral("error")},
                                       {QStringLiteral("error"), QStringLiteral("busy")},
                                       {QStringLiteral("message"), why}}));
            client->deleteLater();
            continue;
        }
        // Listing and connecting come before the welcome: if sending that fails, closed can
        // already take the client off the list and delete it.
        m_clients.push_back(client);
        connect(client, &SocketClient::lineReceived, this,
                [this, client](const QByteArray &line) { lineFrom(*client, line); });
        connect(client, &SocketClient::lineTooLong, this, [client] {
            // Reading has stopped by now, so this error is the client's last line; closing then
            // leads through closed to its deletion.
            client->sendAndClose(errorReply(
                QJsonValue::Null, "malformed",
                QStringLiteral("a line is at most %1 bytes").arg(SocketClient::longestLine)));
        });
        connect(client, &SocketClient::closed, this,
                [this, client](const QString &why) { closed(client, why); });
        if (m_welcome)
            m_welcome(*client);
    }
}

void SocketServer::lineFrom(SocketClient &client, const QByteArray &line)
{
    // An empty line is no command, and asks for no reply.
    if (line.trimmed().isEmpty())
        return;
    // A reply never overtakes a change queued before the command came.
    flush();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    // A line that did not parse, or is no object, gives an empty object here, so id is then
    // undefined.
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QStringLiteral("id"));
    // Every line counts against the allowance, JSON or not.
    if (!client.takeCommand()) {
        // An undefined value inserted into a QJsonObject removes the key, so null stands in for a
        // missing id and the reply still has one.
        client.send(errorReply(id.isUndefined() ? QJsonValue::Null : id, "busy",
                               QStringLiteral("too many commands; try again later")));
        return;
    }
    if (!document.isObject()) {
        // Two cases end here: "{" fails to parse and gets the parser's reason, while "[1]" is
        // valid JSON but no object.
        client.send(errorReply(QJsonValue::Null, "malformed",
                               parseError.error != QJsonParseError::NoError
                                   ? QStringLiteral("no JSON: %1").arg(parseError.errorString())
                                   : QStringLiteral("a command is a JSON object")));
        return;
    }
    const QJsonValue command = object.value(QStringLiteral("command"));
    // The id may be any JSON value, even an explicit null, since it is only echoed back; just a
    // missing one is refused.
    if (id.isUndefined() || !command.isString()) {
        client.send(errorReply(id.isUndefined() ? QJsonValue::Null : id, "malformed",
                               QStringLiteral("a command has an \"id\" and a \"command\" string")));
        return;
    }
    if (m_handler)
        m_handler(client, id, command.toString(), object);
}

void SocketServer::closed(SocketClient *client, const QString &why)
{
    if (!why.isEmpty())
        m_log.warning(QStringLiteral("client %1 dropped: %2").arg(client->who(), why));
    // One refusal is left out of the count: 5 refused are logged as 4 more, and 0 or 1 log nothing
    // here.
    if (client->refused > 1)
        m_log.warning(QStringLiteral("client %1: %2 more commands refused")
                          .arg(client->who())
                          .arg(client->refused - 1));
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
    // The client's own methods are still on the stack while its signal runs, so it may only be
    // deleted later. Loops over a copy of the list also rely on its pointer staying valid until
    // then.
    client->deleteLater();
}

// This only queues; the line goes out at the next flush. With no clients it is dropped, so a later
// client has to learn the state from its welcome.
void SocketServer::broadcast(const QByteArray &line)
{
    if (m_clients.empty())
        return;
    m_queued += line;
    m_queued += '\n';
}

void SocketServer::flush()
{
    if (m_queued.isEmpty())
        return;
    // A copy, kept for the next time: a client that is dropped while sending leaves the list.
    m_sending.assign(m_clients.begin(), m_clients.end());
    // A client dropped earlier in this loop is closed but not yet deleted, and sendLines returns
    // at once for it.
    for (SocketClient *client : m_sending)
        client->sendLines(m_queued);
    // Cleared in place: the next lines reuse the buffer.
    m_queued.resize(0);
}

void SocketServer::closeAll(const QByteArray &lastLine)
{
    // Queued changes go first, so that lastLine really is the last thing each client gets.
    flush();
    m_readyNotifier.reset();
    // The socket only leaves the set and stays open, so m_listening remains valid and the
    // destructor still removes the file.
    m_watched.remove(m_listening.get());
    // Each sendAndClose takes its client out of m_clients through closed, which would upset a loop
    // over the list itself.
    const auto clients = m_clients;
    for (SocketClient *client : clients)
        client->sendAndClose(lastLine);
}

} // namespace service
