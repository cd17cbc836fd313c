#include "ThresholdControl.h"

#include "monitor/RackMonitor.h"
#include "platform/SmallFile.h"
#include "platform/StrToInt.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace service {
namespace {

// The state file is a line of JSON; anything larger is not one.
constexpr qint64 largestStateFile = 4096;

bool inRange(const QJsonValue &value)
{
    return value.isDouble() && value.toDouble() == value.toInt(-1) && value.toInt() >= 0 &&
           value.toInt() <= 100;
}

} // namespace

ThresholdControl::ThresholdControl(monitor::RackMonitor &monitor, const platform::JournalLog &log,
                                   QObject *parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_log(log)
{
    m_writeLater.setSingleShot(true);
    connect(&m_writeLater, &QTimer::timeout, this, &ThresholdControl::write);
}

void ThresholdControl::begin(int optionThreshold, ThresholdOrigin origin, const QString &stateFile)
{
    m_stateFile = stateFile;
    m_configThreshold = optionThreshold;
    int value = optionThreshold;
    m_source = origin == ThresholdOrigin::CommandLine     ? QStringLiteral("the command line")
               : origin == ThresholdOrigin::Configuration ? QStringLiteral("the configuration")
                                                          : QStringLiteral("default");
    if (!stateFile.isEmpty() && origin != ThresholdOrigin::CommandLine) {
        QString error;
        if (const auto text = platform::readSmallFile(stateFile, largestStateFile, error)) {
            const QJsonObject state = QJsonDocument::fromJson(*text).object();
            if (!inRange(state.value(QStringLiteral("threshold"))) ||
                !inRange(state.value(QStringLiteral("config_threshold")))) {
                m_log.warning(
                    QStringLiteral("%1 holds no threshold; it is written anew").arg(stateFile));
                m_pending = true;
            } else if (state.value(QStringLiteral("config_threshold")).toInt() == optionThreshold) {
                value = state.value(QStringLiteral("threshold")).toInt();
                m_source = QStringLiteral("the state file");
            } else {
                // The admin changed the configuration since: its value replaces the run-time
                // one for good, also once the configuration is changed back.
                m_pending = true;
            }
        }
    }
    m_value = value;
    m_monitor.setThresholdText(QString::number(value));
    flush();
}

bool ThresholdControl::parse(const QString &text, int &value, QString &error)
{
    try {
        value = platform::strToInt(text);
    } catch (const platform::EConvertError &conversion) {
        error = conversion.message();
        return false;
    }
    if (value < 0 || value > 100) {
        error = QStringLiteral("the threshold %1 is not within 0 to 100").arg(value);
        return false;
    }
    return true;
}

void ThresholdControl::set(int value, const QString &source)
{
    // The same value again is no change: nothing to log, tell or keep.
    if (value == m_value)
        return;
    m_log.info(QStringLiteral("threshold %1 \u2192 %2 by %3").arg(m_value).arg(value).arg(source));
    apply(value, source);
    if (m_stateFile.isEmpty())
        return;
    m_pending = true;
    if (!m_lastWrite.isValid() || m_lastWrite.elapsed() >= writeGapMs)
        write();
    else if (!m_writeLater.isActive())
        m_writeLater.start(int(writeGapMs - m_lastWrite.elapsed()));
}

void ThresholdControl::apply(int value, const QString &source)
{
    m_value = value;
    m_source = source;
    m_monitor.setThresholdText(QString::number(value));
    Q_EMIT changed(value, source);
}

void ThresholdControl::flush()
{
    if (m_pending)
        write();
}

void ThresholdControl::write()
{
    m_writeLater.stop();
    m_pending = false;
    m_lastWrite.start();
    const QJsonObject state{{QStringLiteral("threshold"), m_value},
                            {QStringLiteral("config_threshold"), m_configThreshold}};
    // Written beside and renamed over: a crash leaves the old file or the new one. Unbuffered,
    // so that a full disk fails the write itself: the buffered write only fills Qt's buffer, and
    // the commit then renames the empty file into place.
    const QByteArray text = QJsonDocument(state).toJson(QJsonDocument::Compact) + '\n';
    QSaveFile file(m_stateFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
        file.write(text) == text.size() && file.commit()) {
        m_keepProblem.clear();
        return;
    }
    m_keepProblem = QStringLiteral("%1: %2").arg(m_stateFile, file.errorString());
    m_log.warning(QStringLiteral("cannot keep the threshold in %1").arg(m_keepProblem));
}

} // namespace service
