#include "Daemon.h"

#include "platform/RackFolders.h"
#include "platform/SerialDevice.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace service {
namespace {

QByteArray devicePathFor(const ServiceOptions &options)
{
    // The core opens COM1; the device behind it is the one asked for.
    if (!options.device.isEmpty())
        platform::setDeviceForPort(QStringLiteral("COM1"), QFile::encodeName(options.device));
    return platform::devicePathForPort(QStringLiteral("COM1"));
}

} // namespace

Daemon::Daemon(const ServiceOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_devicePath(devicePathFor(options))
    , m_log("rack-monitord")
    , m_monitor(roles())
    , m_keeper(m_monitor, m_log, m_devicePath)
    , m_threshold(m_monitor, m_log)
    , m_server(m_log)
{
    m_monitor.setThresholdText(QString::number(options.threshold));
}

// The first folder of a systemd directory variable ("/run/rack-monitor/rack1"), or nothing.
static QString systemdFolder(const char *variable)
{
    return QFile::decodeName(qgetenv(variable)).section(QLatin1Char(':'), 0, 0);
}

bool Daemon::findStateFile(QString &stateFile, QString &error) const
{
    const QString folder =
        m_options.stateDir.isEmpty() ? systemdFolder("STATE_DIRECTORY") : m_options.stateDir;
    if (folder.isEmpty())
        return true;
    const QFileInfo found(folder);
    if (!found.isDir()) {
        error = found.exists() ? QStringLiteral("the state folder %1 is no folder").arg(folder)
                               : QStringLiteral("the state folder %1 does not exist").arg(folder);
        return false;
    }
    stateFile = folder + QLatin1Char('/') + m_options.instance + QStringLiteral(".state");
    return true;
}

bool Daemon::serveSocket(QString &error)
{
    QString path = m_options.socket;
    if (path.isEmpty()) {
        QString folder = systemdFolder("RUNTIME_DIRECTORY");
        if (folder.isEmpty()) {
            folder = platform::rackFolder(m_options.instance);
            if (!QFileInfo(folder).isDir())
                return true;
        }
        path = folder + QStringLiteral("/socket");
    }
    if (!m_server.listen(QFile::encodeName(path), error))
        return false;
    RackFeed::Identity identity{m_options.rack, m_options.instance, m_devicePath,
                                m_options.readingsLog};
    m_feed = std::make_unique<RackFeed>(m_server, m_monitor, m_keeper, m_threshold,
                                        std::move(identity), m_log);
    return true;
}

// The service never gives up on its line, nobody is there to answer a box, and SIGHUP is for
// logrotate.
monitor::RackMonitor::Roles Daemon::roles()
{
    monitor::RackMonitor::Roles roles;
    roles.controllerSilent = [this] { m_keeper.controllerSilent(); };
    roles.endFromOutside = [this] { stop(); };
    roles.hangUp = [this] { hangUp(); };
    roles.closingWords = "stopping";
    roles.showErrors = false;
    // The unit gives the service the group dialout: a refusal means the device's own group or
    // mode is wrong, not the user's groups.
    roles.permissionAdvice = QStringLiteral("the service runs in group dialout: the device must "
                                            "belong to group dialout, with read and write for "
                                            "the group");
    return roles;
}

bool Daemon::begin(QString &error)
{
    m_outputs.setMqttLog([this](bool trouble, const QString &line) {
        if (trouble)
            m_log.warning(line);
        else
            m_log.info(line);
    });
    m_outputs.setThresholdCommand([this](int value) {
        m_threshold.set(value, QStringLiteral("MQTT"));
        return true;
    });
    // Whatever may refuse the start goes before what changes a file: a refused start (another
    // instance answering on the socket, say) leaves that instance's files as they are.
    QString stateFile;
    if (!findStateFile(stateFile, error) || !serveSocket(error) ||
        !m_outputs.openOutputs(m_options, error))
        return false;
    m_threshold.begin(m_options.threshold, m_options.thresholdOrigin, stateFile);
    m_outputs.attach(m_monitor);

    m_ending = std::make_unique<monitor::Ending>(m_monitor);

    connect(&m_monitor, &monitor::RackMonitor::connectedChanged, this, &Daemon::logConnected);
    connect(&m_monitor, &monitor::RackMonitor::fanChanged, this, &Daemon::logFan);
    // The status follows the changes it shows, not every poll; once stopping, it stays so.
    // Outside systemd it is not worded at all: the figures change at every report.
    const auto updateStatus = [this] {
        if (!m_monitor.isFinished() && m_notify.enabled())
            m_notify.status(statusText());
    };
    connect(&m_monitor, &monitor::RackMonitor::connectedChanged, this, updateStatus);
    connect(&m_monitor, &monitor::RackMonitor::fanChanged, this, updateStatus);
    connect(&m_monitor, &monitor::RackMonitor::temperatureChanged, this, updateStatus);
    connect(&m_monitor, &monitor::RackMonitor::humidityChanged, this, updateStatus);
    connect(&m_keeper, &LineKeeper::deviceChanged, this, updateStatus);
    connect(&m_threshold, &ThresholdControl::changed, this, updateStatus);

    QTimer::singleShot(0, this, [this] {
        m_log.info(QStringLiteral("rack %1 on %2, threshold %3")
                       .arg(m_options.rack, QString::fromLocal8Bit(m_devicePath))
                       .arg(m_threshold.value()));
        // Ready whether or not the device is there: an adapter missing at boot is waited
        // for, not a failed start.
        if (!m_feed)
            m_log.info(QStringLiteral("no socket served: no --socket, and no folder %1")
                           .arg(platform::rackFolder(m_options.instance)));
        if (!m_threshold.persists())
            m_log.info(QStringLiteral("no state folder (--state-dir or $STATE_DIRECTORY): a "
                                      "threshold set while running is not kept"));
        m_notify.ready();
        m_notify.startWatchdog();
        m_keeper.start();
        m_notify.status(statusText());
    });
    return true;
}

QString Daemon::statusText() const
{
    const QString device = QString::fromLocal8Bit(m_devicePath);
    if (!m_keeper.deviceOpen())
        return QStringLiteral("waiting for %1: %2").arg(device, m_keeper.waitReason());
    const monitor::State &state = m_monitor.state();
    if (!state.connected) {
        return m_everConnected
                   ? QStringLiteral("controller down on %1, asking again every 3 s").arg(device)
                   : QStringLiteral("waiting for the controller on %1").arg(device);
    }
    QStringList parts{QStringLiteral("controller up")};
    if (state.temperature)
        parts << QStringLiteral("%1 \u00b0C").arg(*state.temperature);
    if (state.humidity)
        parts << QStringLiteral("%1 %").arg(*state.humidity);
    if (state.fan != monitor::Fan::None)
        parts << (state.fan == monitor::Fan::On ? QStringLiteral("fan on")
                                                : QStringLiteral("fan off"));
    if (state.threshold)
        parts << QStringLiteral("threshold %1").arg(*state.threshold);
    return parts.join(QStringLiteral(", "));
}

void Daemon::stop()
{
    m_keeper.stop();
    if (m_feed)
        m_feed->stopping();
    m_threshold.flush();
    m_notify.stopping(QStringLiteral("stopping"));
    m_monitor.end();
}

void Daemon::hangUp()
{
    m_outputs.checkReadingsLogPath();
}

void Daemon::logConnected(bool connected)
{
    if (m_monitor.isFinished())
        return;
    if (connected) {
        m_everConnected = true;
        m_log.info(QStringLiteral("controller up"));
    } else {
        m_log.warning(QStringLiteral("controller down: no report for 3 s"));
    }
}

void Daemon::logFan(monitor::Fan fan)
{
    if (fan == monitor::Fan::None || m_monitor.isFinished())
        return;
    const auto &temperature = m_monitor.state().temperature;
    m_log.info(QStringLiteral("fan %1 at %2 \u00b0C")
                   .arg(fan == monitor::Fan::On ? QStringLiteral("on") : QStringLiteral("off"))
                   .arg(temperature ? *temperature : 0));
}

} // namespace service
