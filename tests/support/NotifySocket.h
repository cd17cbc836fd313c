#pragma once

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <algorithm>
#include <cstddef>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// systemd's side of the notify protocol: a datagram socket, named to the process by
// NOTIFY_SOCKET for its lifetime, that collects what arrives with the time it arrived. A
// manager that has stopped reading is one that is Stalled: its queue is full from the start,
// and nothing is read until resume().
class NotifySocket
{
public:
    enum class Address { Path, Abstract };
    enum class Manager { Reading, Stalled };

    explicit NotifySocket(Address kind = Address::Path, Manager manager = Manager::Reading)
    {
        m_path = m_dir.filePath(QStringLiteral("notify"));
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        QByteArray name = QFile::encodeName(m_path);
        socklen_t length = sizeof address;
        if (kind == Address::Abstract) {
            // A name of its own in the abstract namespace: no file, and no terminator.
            name = "@rack-test-notify-" + QByteArray::number(getpid()) + '-' +
                   QByteArray::number(quintptr(this));
            length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(name.size()));
        }
        std::copy(name.begin(), name.end(), address.sun_path);
        if (kind == Address::Abstract)
            address.sun_path[0] = '\0';
        m_bound = bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
        if (manager == Manager::Stalled)
            m_stuffed = stuff(address, length);
        else
            resume();
        m_clock.start();
        qputenv("NOTIFY_SOCKET", name);
    }
    ~NotifySocket()
    {
        qunsetenv("NOTIFY_SOCKET");
        m_notifier.reset();
        ::close(m_fd);
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool bound() const { return m_bound; }
    // How many messages of its own a stalled manager's full queue holds; they are not among
    // messages().
    int stuffed() const { return m_stuffed; }
    // Reads again, from now on.
    void resume()
    {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { receive(); });
        receive();
    }
    // Everything received so far, in order.
    QByteArrayList messages()
    {
        receive();
        return m_messages;
    }
    QList<qint64> arrivals() const { return m_arrivals; }

private:
    // Fills the queue until the kernel refuses more: whatever its length on this host.
    static int stuff(const sockaddr_un &address, socklen_t length)
    {
        const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int count = 0;
        while (count < 100000 && sendto(sender, "STUFFED=1", 9, 0,
                                        reinterpret_cast<const sockaddr *>(&address), length) == 9)
            ++count;
        ::close(sender);
        return count;
    }

    void receive()
    {
        if (!m_notifier)
            return;
        char buffer[4096];
        for (ssize_t size; (size = recv(m_fd, buffer, sizeof buffer, 0)) >= 0;) {
            const QByteArray message(buffer, int(size));
            if (message == "STUFFED=1")
                continue;
            m_messages.append(message);
            m_arrivals.append(m_clock.elapsed());
        }
    }

    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    int m_stuffed = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QElapsedTimer m_clock;
    QByteArrayList m_messages;
    QList<qint64> m_arrivals;
};
