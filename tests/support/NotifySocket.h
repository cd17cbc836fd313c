#pragma once

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// systemd's side of the notify protocol: a datagram socket, named to the process by
// NOTIFY_SOCKET for its lifetime, that collects what arrives with the time it arrived.
class NotifySocket
{
public:
    NotifySocket()
    {
        m_path = m_dir.filePath(QStringLiteral("notify"));
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_path);
        std::copy(path.begin(), path.end(), address.sun_path);
        m_bound = bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { receive(); });
        m_clock.start();
        qputenv("NOTIFY_SOCKET", path);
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
    // Everything received so far, in order.
    QByteArrayList messages()
    {
        receive();
        return m_messages;
    }
    QList<qint64> arrivals() const { return m_arrivals; }

private:
    void receive()
    {
        char buffer[4096];
        for (ssize_t size; (size = recv(m_fd, buffer, sizeof buffer, 0)) >= 0;) {
            m_messages.append(QByteArray(buffer, int(size)));
            m_arrivals.append(m_clock.elapsed());
        }
    }

    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QElapsedTimer m_clock;
    QByteArrayList m_messages;
    QList<qint64> m_arrivals;
};
