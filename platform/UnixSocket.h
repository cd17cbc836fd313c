#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <sys/types.h>
#include <vector>

namespace platform {

// Who is at the other end of a local socket, as the kernel says: never what the peer claims.
struct PeerCredentials
{
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // the supplementary groups, as at the peer's login

    bool inGroup(gid_t group) const;
};

// What a socket file answers to a connection.
enum class SocketProbe {
    Absent,    // nothing at the path
    Answering, // something listens there
    Refusing,  // a socket nobody listens on: left behind
    NoSocket,  // something else stands there
};

// Local stream sockets (AF_UNIX), non-blocking and closed on exec. Each call returns an
// invalid descriptor with the reason in error when it fails.
namespace unix_socket {

// Whether path is something to connect to.
SocketProbe probe(const QByteArray &path);
// Listens at path, a file that must not exist yet, made mode 0666 so that any local user may
// connect.
UniqueFd listenAt(const QByteArray &path, QString &error);
// The next waiting connection, or an invalid descriptor when none waits (or on error).
UniqueFd accept(int listening);
// Connects to path, waiting up to timeoutMs for the connection; the descriptor is blocking,
// and a send waits up to timeoutMs too.
UniqueFd connectTo(const QByteArray &path, int timeoutMs, QString &error);
// The peer's credentials and groups; false when the kernel gives none.
bool peerCredentials(int socket, PeerCredentials &credentials);
// Asks the kernel for a send buffer of about bytes (it doubles the figure for its own use).
void setSendBuffer(int socket, int bytes);
// The bytes the kernel still holds to send, by SIOCOUTQ; it counts the kernel's memory for
// them, so the figure is approximate. 0 when unknown.
int queuedToSend(int socket);
// Sends all of bytes on a connected socket, retrying after a signal; false when the connection
// fails first. Never raises SIGPIPE.
bool sendAll(int socket, const QByteArray &bytes);
// What a read of a connected socket found.
enum class Received {
    Some,    // bytes, appended
    Nothing, // none waiting now
    Ended,   // the peer closed, or the connection failed
};
// Appends to buffer what waits on a connected socket, one read's worth (up to 8 KiB), never
// waiting for it; a read cut by a signal is made again.
Received receiveInto(int socket, QByteArray &buffer);
// The longest path a socket can have.
constexpr int longestPath = 107;

} // namespace unix_socket
} // namespace platform
