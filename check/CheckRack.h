#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// A check in the way of Nagios, Icinga and their kin, over a rack monitor's metrics file: one
// line of output and a status, 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
namespace check {

enum class Status { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// A threshold range in the plugins' syntax: "30" is 0 to 30, "10:" 10 and up, "~:30" up to 30,
// "10:30" 10 to 30; a value outside alerts, or inside with a leading "@" ("@10:30").
struct Range
{
    double start = 0;
    double end = 0;
    bool startInfinite = false;
    bool endInfinite = false;
    bool inside = false;

    bool alerts(double value) const;
};

// The range the text gives; nullopt when it is not one.
std::optional<Range> parseRange(const QString &text);

// The temperature levels, as given and as ranges (nullopt: not given).
struct Levels
{
    QString warningText;
    QString criticalText;
    std::optional<Range> warning;
    std::optional<Range> critical;
};

// What the check reads from a metrics file.
struct Metrics
{
    bool controllerUp = false;
    std::optional<double> temperature;
    std::optional<double> humidityRatio;
    std::optional<bool> fanOn;
};

// The samples of a metrics file in the text exposition format; nullopt, with the reason, when
// the text is not one, lacks rackmon_controller_up or ends within a line.
std::optional<Metrics> parseMetrics(const QByteArray &text, QString &error);

struct Result
{
    Status status = Status::Unknown;
    QByteArray line; // without its line end
};

// Checks the metrics file at path as it stands at now: a file not rewritten for more than
// maxAgeSeconds, or a controller down, is CRITICAL; an unreadable or malformed file UNKNOWN,
// and so is one cut short, or anything but a regular file of at most 1 MiB.
Result checkFile(const QString &path, const Levels &levels, qint64 maxAgeSeconds,
                 const QDateTime &now);

// The line for a status and its text: "RACK OK - text".
QByteArray statusLine(Status status, const QByteArray &text);

} // namespace check
