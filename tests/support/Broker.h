#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

// Debian's mosquitto as a plain process on 127.0.0.1, with a configuration of its own: a plain
// listener, and a TLS listener or a password file when asked for. Ended with the fixture.
class Broker
{
public:
    struct Setup
    {
        QString passwordFile;         // mosquitto_passwd's file; empty: anonymous
        QString certificate, key, ca; // a TLS listener beside the plain one
        QString aclFile;              // what clients may publish; empty: everything
    };

    explicit Broker(Setup setup = {})
        : m_setup(std::move(setup))
    {
        m_port = freePort();
        if (!m_setup.certificate.isEmpty())
            m_tlsPort = freePort();
    }
    ~Broker() { stop(); }
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    quint16 port() const { return m_port; }
    quint16 tlsPort() const { return m_tlsPort; }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }
    QString log() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

    // Starts it (again, on the same ports); false when it does not listen within 10 s.
    bool start()
    {
        const QString config = m_dir.filePath(QStringLiteral("mosquitto.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Root keeps its rights, so that the broker reads the test's own files.
        QString text = QStringLiteral("user root\npersistence false\nlog_dest stderr\n"
                                      "per_listener_settings true\n");
        QString access = m_setup.passwordFile.isEmpty()
                             ? QStringLiteral("allow_anonymous true\n")
                             : QStringLiteral("allow_anonymous false\npassword_file %1\n")
                                   .arg(m_setup.passwordFile);
        if (!m_setup.aclFile.isEmpty())
            access += QStringLiteral("acl_file %1\n").arg(m_setup.aclFile);
        text += QStringLiteral("listener %1 127.0.0.1\n").arg(m_port) + access;
        if (m_tlsPort) {
            text += QStringLiteral("listener %1 127.0.0.1\ncertfile %2\nkeyfile %3\ncafile %4\n")
                        .arg(m_tlsPort)
                        .arg(m_setup.certificate, m_setup.key, m_setup.ca) +
                    access;
        }
        file.write(text.toUtf8());
        file.close();
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(program(), {QStringLiteral("-c"), config});
        if (!m_process.waitForStarted(5000))
            return false;
        return QTest::qWaitFor(
            [this] {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
                return probe.waitForConnected(200);
            },
            10000);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Holds or lets go of the broker's process: a broker that takes bytes and never answers.
    void pause() { ::kill(pid_t(m_process.processId()), SIGSTOP); }
    void resume() { ::kill(pid_t(m_process.processId()), SIGCONT); }

    static QString program()
    {
        return QStandardPaths::findExecutable(
            QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    }
    static quint16 freePort()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        return server.serverPort();
    }

private:
    Setup m_setup;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
};
