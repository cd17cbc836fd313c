#pragma once

#include <QString>
#include <QtGlobal>
#include <deque>
#include <optional>

namespace history {

enum class Fan { None, On, Off }; // None: no fan decision yet

enum class Kind { Temperature, Humidity };

// One second of one kind: the first, lowest, highest and last value reported in it. Values
// fit a byte (temperature 1 to 99, humidity 0 to 99), so a second costs eight bytes.
struct Second
{
    quint32 second; // seconds since the epoch
    qint8 first;
    qint8 min;
    qint8 max;
    qint8 last;
};
static_assert(sizeof(Second) == 8, "a second of samples is meant to stay eight bytes");

// A stretch in which the controller gave signs of life no more than the watchdog's three
// seconds apart. Between runs it was silent.
struct Run
{
    qint64 startMs;
    qint64 endMs;
};

struct FanStep
{
    qint64 ms;
    Fan fan;
};

struct ThresholdStep
{
    qint64 ms;
    QString text;                // as typed
    std::optional<qint64> value; // nullopt while the text is no integer
};

// What the history keeps of the last 24 hours, in memory and bounded whatever the
// controller's rate: per kind at most one Second for each second, at most one fan and one
// threshold change per second (the last in a second wins), and the runs of signs of life.
// Times are milliseconds since the epoch. A time earlier than one already recorded (the
// clock set back) counts as that latest time, so everything stays in order.
class Samples
{
public:
    static constexpr qint64 keepMs = 24 * 3600 * 1000;
    static constexpr qint64 silenceMs = 3000; // the watchdog: a longer gap is a silence

    // A reading of the kind: also a sign of life.
    void addValue(Kind kind, qint64 ms, int value);
    // A sign of life without a value (the presence code).
    void addLife(qint64 ms);
    // The controller counted as gone (the watchdog ran out): the current run ends; the next
    // sign of life starts a new one.
    void endRun();
    void setFan(qint64 ms, Fan fan);
    void setThreshold(qint64 ms, const QString &text);

    // Puts older samples (everything in them before this one's first time) in front.
    void prependOlder(const Samples &older);

    const std::deque<Second> &seconds(Kind kind) const { return m_seconds[index(kind)]; }
    const std::deque<Run> &runs() const { return m_runs; }
    const std::deque<FanStep> &fanSteps() const { return m_fan; }
    const std::deque<ThresholdStep> &thresholdSteps() const { return m_threshold; }
    bool runOpen() const { return m_runOpen; }

    // The latest time recorded, or nullopt when nothing is.
    std::optional<qint64> latestMs() const;
    bool isEmpty() const { return !latestMs(); }
    // The last value of the kind, if any.
    std::optional<int> latestValue(Kind kind) const;
    Fan fanAt(qint64 ms) const;
    const ThresholdStep *thresholdAt(qint64 ms) const;
    // True when no report came at that moment: before the first run (the monitor not running),
    // between two runs, or after the last one once it has ended or more than the watchdog's
    // time has passed.
    bool silentAt(qint64 ms) const;

private:
    static int index(Kind kind) { return kind == Kind::Temperature ? 0 : 1; }
    qint64 ordered(qint64 ms);
    void markLife(qint64 ms);
    void prune();

    std::deque<Second> m_seconds[2];
    std::deque<Run> m_runs;
    std::deque<FanStep> m_fan;
    std::deque<ThresholdStep> m_threshold;
    bool m_runOpen = false;
    std::optional<qint64> m_latestMs;
};

} // namespace history
