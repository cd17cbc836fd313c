/*
 * Writes samples as CSV by merging the two series, each in time order, into one sequence of rows.
 * readingsCsv() finds the first second of each kind by binary search, then keeps taking the
 * earlier of the two fronts until both have reached toMs or their end. For each second taken,
 * appendSecond() adds one to four rows, with the fan and threshold looked up at the start of that
 * second.
 */
#include "ReadingsCsv.h"

#include "monitor/Protocol.h"
#include "site/ReadingsLog.h"
#include "site/ReadingsLogFormat.h"

#include <QDateTime>
#include <algorithm>

namespace history {
namespace {

const char *fanName(Fan fan)
{
    switch (fan) {
    case Fan::On:
        return site::logformat::fanOn;
    case Fan::Off:
        return site::logformat::fanOff;
    case Fan::None:
        break;
    }
    return site::logformat::fanNone;
}

// rack is appended as it stands, so it must already be a CSV field; readingsCsv() converts it once
// for all rows.
void appendSecond(QByteArray &csv, const Samples &samples, Kind kind, const Second &second,
                  const QByteArray &rack)
{
    const qint64 ms = qint64(second.second) * 1000;
    QByteArray tail(1, ',');
    tail += fanName(samples.fanAt(ms));
    tail += ',';
    if (const ThresholdStep *threshold = samples.thresholdAt(ms))
        tail += site::csvField(threshold->text.toUtf8());
    tail += ',' + rack + '\n';
    const protocol::ReadingKind readingKind = kind == Kind::Temperature
                                                  ? protocol::ReadingKind::Temperature
                                                  : protocol::ReadingKind::Humidity;
    const QByteArray head =
        QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1() + ',' +
        protocol::kindName(readingKind) + ',';

    qint8 written[4];
    int count = 0;
    // Only a value equal to the one just written is dropped: 20, 18, 22, 22 gives three rows,
    // while 22, 20, 22, 20 keeps all four.
    for (qint8 value : {second.first, second.min, second.max, second.last}) {
        if (count > 0 && written[count - 1] == value)
            continue;
        written[count++] = value;
        csv += head + QByteArray::number(value) + tail;
    }
}

} // namespace

QByteArray readingsCsv(const Samples &samples, qint64 fromMs, qint64 toMs, const QString &rack)
{
    QByteArray csv = site::ReadingsLog::header + '\n';
    const QByteArray rackField = site::csvField(rack.toUtf8());
    const auto inRange = [&](Kind kind) {
        const auto &seconds = samples.seconds(kind);
        // A second counts by its start: with fromMs 1500, second 1 (1000 ms) is left out and
        // second 2 is the first taken.
        const auto first = std::lower_bound(
            seconds.begin(), seconds.end(), fromMs,
            [](const Second &second, qint64 ms) { return qint64(second.second) * 1000 < ms; });
        return std::make_pair(first, seconds.end());
    };
    auto [temperature, temperatureEnd] = inRange(Kind::Temperature);
    auto [humidity, humidityEnd] = inRange(Kind::Humidity);
    const auto before = [toMs](const Second &second) {
        return qint64(second.second) * 1000 < toMs;
    };
    while (true) {
        const bool t = temperature != temperatureEnd && before(*temperature);
        const bool h = humidity != humidityEnd && before(*humidity);
        if (!t && !h)
            break;
        // On a tie the temperature goes first; a side that has run out is not dereferenced.
        if (t && (!h || temperature->second <= humidity->second))
            appendSecond(csv, samples, Kind::Temperature, *temperature++, rackField);
        else
            appendSecond(csv, samples, Kind::Humidity, *humidity++, rackField);
    }
    return csv;
}

} // namespace history
