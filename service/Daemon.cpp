#include "Daemon.h"

#include "platform/SerialDevice.h"

#include <QFile>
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
{
    m_monitor.setThresholdText(QString::number(options.threshold));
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
    site::Options outputs;
    outputs.metricsFile = m_options.metricsFile;
    outputs.readingsLog = m_options.readingsLog;
    outputs.rack = m_options.rack;
    outputs.mqtt = m_options.mqtt;
    m_outputs.setMqttLog([this](bool trouble, const QString &line) {
        if (trouble)
            m_log.warning(line);
        else
            m_log.info(line);
    });
    if (!m_outputs.openOutputs(outputs, error))
        return false;
    m_outputs.attach(m_monitor);

    m_ending = std::make_unique<monitor::Ending>(m_monitor);

    connect(&m_monitor, &monitor::RackMonitor::connectedChanged, this, &Daemon::logConnected);
    connect(&m_monitor, &monitor::RackMonitor::fanChanged, this, &Daemon::logFan);
    // The status follows the changes it shows, not every poll; once stopping, it stays so.
    const auto updateStatus = [this] {
        if (!m_monitor.isFinished())
            m_notify.status(statusText());
    };
    connect(&m_monitor, &monitor::RackMonitor::connectedChanged, this, updateStatus);
    connect(&m_monitor, &monitor::RackMonitor::fanChanged, this, updateStatus);
    connect(&m_monitor, &monitor::RackMonitor::temperatureChanged, this, updateStatus);
    connect(&m_monitor, &monitor::RackMonitor::humidityChanged, this, updateStatus);
    connect(&m_keeper, &LineKeeper::deviceChanged, this, updateStatus);

    QTimer::singleShot(0, this, [this] {
        m_log.info(QStringLiteral("rack %1 on %2, threshold %3")
                       .arg(m_options.rack, QString::fromLocal8Bit(m_devicePath))
                       .arg(m_options.threshold));
        // Ready whether or not the device is there: an adapter missing at boot is waited
        // for, not a failed start.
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
    parts << QStringLiteral("threshold %1").arg(m_options.threshold);
    return parts.join(QStringLiteral(", "));
}

void Daemon::stop()
{
    m_keeper.stop();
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
