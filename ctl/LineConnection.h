#pragma once

#include "platform/UnixSocket.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace ctl {

// A client's end of the service's socket: JSON lines, read with a time limit.
class LineConnection
{
public:
    // Connects to path; false with the reason when nothing answers there.
    bool connectTo(const QByteArray &path, QString &error);
    // The service's lines are short; more than this without a line end is no service's talk,
    // and ends the connection.
    static constexpr qsizetype longestLine = 1024 * 1024;

    // The next line as a JSON object (the raw line in raw, if asked), waiting up to
    // milliseconds (-1: for ever). Nothing at the end of the connection or the time; a line
    // that is no JSON object is skipped.
    std::optional<QJsonObject> next(int milliseconds, QByteArray *raw = nullptr);
    bool send(const QJsonObject &line);
    // Whether the last next() ended for lack of time, not the connection's end.
    bool timedOut() const { return m_timedOut; }
    // Whether the connection was ended for a line longer than longestLine.
    bool overlong() const { return m_overlong; }

private:
    platform::UniqueFd m_socket;
    QByteArray m_in;
    qsizetype m_searched = 0; // how much of m_in holds no line end
    bool m_timedOut = false;
    bool m_overlong = false;
};

} // namespace ctl
