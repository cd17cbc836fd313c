#include "ReadingsLog.h"

#include <QDateTime>
#include <cstdio>

namespace site {
namespace {

const char *fanName(MonitorSnapshot::Fan fan)
{
    switch (fan) {
    case MonitorSnapshot::Fan::On:
        return "on";
    case MonitorSnapshot::Fan::Off:
        return "off";
    case MonitorSnapshot::Fan::None:
        break;
    }
    return "none";
}

} // namespace

const QByteArray ReadingsLog::header = "time,kind,value,fan,threshold";

QByteArray csvField(const QByteArray &text)
{
    if (!text.contains(',') && !text.contains('"') && !text.contains('\n') && !text.contains('\r'))
        return text;
    QByteArray quoted = text;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

ReadingsLog::ReadingsLog(const QString &path)
    : m_file(path)
{}

bool ReadingsLog::open(QString &error)
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        error = QStringLiteral("%1: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    if (m_file.size() == 0 && m_file.write(header + '\n') < 0) {
        error = QStringLiteral("%1: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    return true;
}

QByteArray ReadingsLog::line(const QDateTime &time, const protocol::Reading &reading,
                             const MonitorSnapshot &state)
{
    QByteArray line = time.toUTC().toString(Qt::ISODateWithMs).toLatin1();
    line += ',';
    line += protocol::kindName(reading.kind);
    line += ',';
    if (reading.value >= 0)
        line += QByteArray::number(reading.value);
    line += ',';
    line += fanName(state.fan);
    line += ',';
    line += csvField(state.thresholdText.toUtf8());
    return line;
}

void ReadingsLog::readingApplied(const protocol::Reading &reading, const MonitorSnapshot &state)
{
    append(line(QDateTime::currentDateTimeUtc(), reading, state));
}

void ReadingsLog::append(const QByteArray &line)
{
    const QByteArray whole = line + '\n';
    if (m_file.write(whole) == whole.size()) {
        m_failing = false;
        return;
    }
    if (!m_failing) {
        m_failing = true;
        std::fprintf(stderr, "Solvek_p: cannot write the readings log %s: %s\n",
                     qPrintable(m_file.fileName()), qPrintable(m_file.errorString()));
    }
    m_file.unsetError();
}

} // namespace site
