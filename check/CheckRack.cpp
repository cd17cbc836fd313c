/*
 * Reads a metrics file once and judges it against an age limit and the temperature levels, ending
 * in one printable line and its status. checkFile drives the work: the file's text goes through
 * parseMetrics, which takes it apart line by line with parseSample, and the temperature found is
 * put to Range::alerts. The order of its tests is their precedence: unreadable, malformed, dated
 * ahead, too old, controller down, no temperature, and only then the levels. Parsers report
 * failure as nullopt, and no state is kept from one call to the next.
 */
#include "CheckRack.h"

#include <cstdio>

#include "platform/SmallFile.h"
#include "site/MetricNames.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

namespace check {
namespace {

// A metrics file is a few dozen lines; anything this large is not one.
constexpr qint64 largestFile = 1024 * 1024;

// A number as the plugins write them, in the C locale: an optional sign, digits, a fraction.
std::optional<double> parseNumber(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    return text.toDouble();
}

// The C-locale text of a value, without needless digits.
QByteArray formatNumber(double value)
{
    // Ten significant digits hide the binary tail of a double, and 'g' drops trailing zeros: 24.0
    // gives "24" and 23.50 gives "23.5".
    return QByteArray::number(value, 'g', 10);
}

const char *statusName(Status status)
{
    switch (status) {
    case Status::Ok:
        return "OK";
    case Status::Warning:
        return "WARNING";
    case Status::Critical:
        return "CRITICAL";
    case Status::Unknown:
        break;
    }
    return "UNKNOWN";
}

// Refuses an empty text, a lone "-" and a leading "+".
bool isTimestamp(const QByteArray &text)
{
    const qsizetype start = text.startsWith('-') ? 1 : 0;
    if (text.size() <= start)
        return false;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// One sample line: its name and value; the labels are not needed (each file is one rack's).
bool parseSample(const QByteArray &line, QByteArray &name, double &value)
{
    int i = 0;
    while (i < line.size() && line[i] != '{' && line[i] != ' ' && line[i] != '\t')
        ++i;
    name = line.left(i);
    if (name.isEmpty())
        return false;
    if (i < line.size() && line[i] == '{') {
        // A label value may hold a '}' or an escaped quote, so the closing brace counts only
        // outside quotes, and a backslash within them skips the character after it.
        bool quoted = false;
        for (++i; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted && c == '\\')
                ++i;
            else if (c == '"')
                quoted = !quoted;
            else if (!quoted && c == '}')
                break;
        }
        // The labels never closed. A backslash at the very end pushes i past the size, hence >=
        // and not ==.
        if (i >= line.size())
            return false;
        ++i;
    }
    // simplified trims and folds runs of blanks, so splitting yields no empty pieces except a
    // single one when nothing follows the name; the isEmpty test catches that.
    const QList<QByteArray> rest = line.mid(i).simplified().split(' ');
    if (rest.isEmpty() || rest.size() > 2 || rest.first().isEmpty())
        return false;
    const auto number = parseNumber(QString::fromLatin1(rest.first()));
    if (!number)
        return false;
    // What may follow the value is a timestamp, whole milliseconds; anything else is a line
    // torn by another.
    if (rest.size() == 2 && !isTimestamp(rest.last()))
        return false;
    // Set on success only, whereas name may already be filled when the line is refused.
    value = *number;
    return true;
}

// Builds label=value;field;field and drops trailing empty fields. Fields "", "80" after
// temperature=24 give "temperature=24;;80"; two empty ones give plain "temperature=24".
QByteArray perfData(const QByteArray &label, const QByteArray &value,
                    const QList<QByteArray> &fields)
{
    QByteArray text = label + '=' + value;
    QByteArray tail;
    for (const QByteArray &field : fields) {
        tail += ';';
        tail += field;
    }
    while (tail.endsWith(';'))
        tail.chop(1);
    return text + tail;
}

} // namespace

bool Range::alerts(double value) const
{
    // Both ends belong to the range: 30 does not alert for "10:30" but does for "@10:30".
    const bool within = (startInfinite || value >= start) && (endInfinite || value <= end);
    return inside ? within : !within;
}

std::optional<Range> parseRange(const QString &text)
{
    Range range;
    QString rest = text;
    if (rest.startsWith(QLatin1Char('@'))) {
        range.inside = true;
        rest.remove(0, 1);
    }
    // Without a colon the text is the end and the start is 0. With one, the start must be given:
    // ":30" is refused because its empty start is no number.
    const int colon = rest.indexOf(QLatin1Char(':'));
    QString startText = colon < 0 ? QStringLiteral("0") : rest.left(colon);
    const QString endText = colon < 0 ? rest : rest.mid(colon + 1);
    if (startText == QLatin1String("~")) {
        range.startInfinite = true;
    } else {
        const auto start = parseNumber(startText);
        if (!start)
            return std::nullopt;
        range.start = *start;
    }
    // An empty end means no upper limit only after a colon; this is what refuses an empty text or
    // a lone "@".
    if (endText.isEmpty() && colon >= 0) {
        range.endInfinite = true;
    } else {
        const auto end = parseNumber(endText);
        if (!end)
            return std::nullopt;
        range.end = *end;
    }
    // A reversed range is refused, and so is "-5", which reads as 0 to -5. Equal ends are allowed.
    if (!range.startInfinite && !range.endInfinite && range.start > range.end)
        return std::nullopt;
    return range;
}

std::optional<Metrics> parseMetrics(const QByteArray &text, QString &error)
{
    Metrics metrics;
    bool haveUp = false;
    // A file cut short (a copy, another writer) may end within a value: "24" read as "2".
    if (!text.isEmpty() && !text.endsWith('\n')) {
        error = QStringLiteral("line %1 ends without a line feed, the file is cut short")
                    .arg(text.count('\n') + 1);
        return std::nullopt;
    }
    // Counts blank and comment lines too, so that the number in an error matches the file as an
    // editor shows it.
    int number = 0;
    for (const QByteArray &rawLine : text.split('\n')) {
        ++number;
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QByteArray name;
        double value = 0;
        if (!parseSample(line, name, value)) {
            error = QStringLiteral("line %1 is no sample").arg(number);
            return std::nullopt;
        }
        // Names not listed here are passed over, though their lines must still parse. If a name
        // occurs twice, the last sample wins.
        if (name == site::metrics::controllerUp) {
            haveUp = true;
            // Exactly 1 means up; any other value counts as down.
            metrics.controllerUp = value == 1;
        } else if (name == site::metrics::temperature) {
            metrics.temperature = value;
        } else if (name == site::metrics::humidityRatio) {
            metrics.humidityRatio = value;
        } else if (name == site::metrics::fanOn) {
            metrics.fanOn = value == 1;
        }
    }
    // An empty file passes the line feed test above and is refused here.
    if (!haveUp) {
        error = QStringLiteral("no ") + QLatin1String(site::metrics::controllerUp);
        return std::nullopt;
    }
    return metrics;
}

QByteArray statusLine(Status status, const QByteArray &text)
{
    // ASCII, which every plugin host passes on: a path or a system message in another
    // alphabet keeps its bytes as \xNN.
    QByteArray shown;
    shown.reserve(text.size());
    for (const char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            shown += c;
        } else {
            // Room for a backslash, an x, two hex digits and the closing zero. The cast keeps a
            // byte such as 0xc3 from being sign-extended to ffffffc3 where char is signed. A line
            // feed becomes \x0a, so the output stays on one line.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            shown += escaped;
        }
    }
    return QByteArray("RACK ") + statusName(status) + " - " + shown;
}

Result checkFile(const QString &path, const Levels &levels, qint64 maxAgeSeconds,
                 const QDateTime &now)
{
    const auto result = [](Status status, const QByteArray &text) {
        return Result{status, statusLine(status, text)};
    };
    QString error;
    const auto text = platform::readSmallFile(path, largestFile, error);
    if (!text)
        return result(Status::Unknown, "cannot read " + path.toUtf8() + ": " + error.toUtf8());
    const QDateTime modified = QFileInfo(path).lastModified();
    const auto metrics = parseMetrics(*text, error);
    if (!metrics)
        return result(Status::Unknown, path.toUtf8() + " is no metrics file: " + error.toUtf8());

    // Positive when the file is older than now. With a limit of 60, an age of 75 is CRITICAL,
    // while -20, a file dated 20 s ahead, still passes as fresh.
    const qint64 age = modified.secsTo(now);
    // A running monitor renews the file every few seconds, so one dated far ahead (the clock
    // stepped back, or the file touched) has not been renewed since: its age tells nothing.
    if (-age > maxAgeSeconds)
        return result(Status::Unknown, path.toUtf8() + " is dated " + QByteArray::number(-age) +
                                           " s ahead of this host's clock: its age tells nothing");
    if (age > maxAgeSeconds)
        return result(Status::Critical, path.toUtf8() + " not rewritten for " +
                                            QByteArray::number(age) + " s (at most " +
                                            QByteArray::number(maxAgeSeconds) +
                                            "): the monitor is not running");
    // Comes before the temperature, so a figure still in the file does not count while the
    // controller is down.
    if (!metrics->controllerUp)
        return result(Status::Critical, "controller down");
    if (!metrics->temperature)
        return result(Status::Unknown, "controller up, no temperature reported yet");

    const double temperature = *metrics->temperature;
    Status status = Status::Ok;
    // The critical range is tried first, so a value that alerts in both gets the graver status. A
    // level not given raises no alert.
    if (levels.critical && levels.critical->alerts(temperature))
        status = Status::Critical;
    else if (levels.warning && levels.warning->alerts(temperature))
        status = Status::Warning;

    QByteArray summary =
        formatNumber(temperature) + " C"; // ASCII, which every plugin host passes on
    QByteArray perf = perfData("temperature", formatNumber(temperature),
                               {levels.warningText.toUtf8(), levels.criticalText.toUtf8()});
    if (metrics->humidityRatio) {
        // The ratio is turned into whole percent: 0.473 gives 47.
        const QByteArray percent = formatNumber(std::round(*metrics->humidityRatio * 100));
        summary += ", " + percent + " %";
        perf += ' ' + perfData("humidity", percent + '%', {"", "", "0", "100"});
    }
    if (metrics->fanOn)
        summary += *metrics->fanOn ? ", fan on" : ", fan off";
    else
        summary += ", no fan decision yet";
    // The bar parts the text for people from the performance data. With levels 30 and 40 the whole
    // line may read "RACK OK - 24 C, 47 %, fan on | temperature=24;30;40 humidity=47%;;;0;100".
    return result(status, summary + " | " + perf);
}

} // namespace check
