#pragma once

namespace platform {

// What a socket became ready for.
struct SocketReady
{
    bool readable = false; // data, an end of stream or an error to read
    bool writable = false;
};

// Waits up to `milliseconds` for the socket to be readable, or also writable when asked; for a
// bounded exchange outside the event loop (the last message before the program ends).
SocketReady waitForSocket(int socket, bool forWriting, int milliseconds);

// The error a socket holds (a connection that failed, say), as an errno value; 0 for none.
int pendingSocketError(int socket);

// Whether a stream socket has a peer: false once its connection failed, also after a write
// has taken the failure's error from it.
bool hasPeer(int socket);

} // namespace platform
