#pragma once

#include "monitor/MonitorObserver.h"

#include <QFile>

namespace site {

// Every reading the window applies, as a line of CSV: UTC time with milliseconds, kind, value,
// the fan state after it, and the threshold text as it stood. Appended and flushed line by
// line, so that a crash loses at most the line being written and runs share one file.
class ReadingsLog : public MonitorObserver
{
public:
    explicit ReadingsLog(const QString &path);

    // Opens the file for appending, with a header line when it is new. False, with the reason,
    // when it cannot be.
    bool open(QString &error);

    void reportDecoded(const protocol::Reading &) override {}
    void readingApplied(const protocol::Reading &reading, const MonitorSnapshot &state) override;
    void stateSettled(const MonitorSnapshot &) override {}
    void ended() override {}

    static const QByteArray header;
    // One line of the log, without its line end.
    static QByteArray line(const QDateTime &time, const protocol::Reading &reading,
                           const MonitorSnapshot &state);

private:
    void append(const QByteArray &line);

    QFile m_file;
    bool m_failing = false;
};

// A CSV field: quoted, with quotes doubled, when it holds a comma, a quote or a line end.
QByteArray csvField(const QByteArray &text);

} // namespace site
