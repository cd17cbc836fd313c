/*
 * Records readings, signs of life and fan and threshold changes in time-ordered deques and answers
 * what held at a given moment. Recording methods pass their time through ordered, add at the back
 * and then prune by age, measured from the latest recorded time rather than the clock. Lookups by
 * time use binary search, so they depend on that order. prependOlder works at the front and takes
 * just the entries older than what is held here, which keeps the order.
 */
#include "Samples.h"

#include "platform/StrToInt.h"

#include <algorithm>

namespace history {
namespace {

quint32 secondOf(qint64 ms)
{
    return quint32(ms / 1000);
}

qint64 startOf(const Second &second)
{
    return qint64(second.second) * 1000;
}

// Drops the steps that no longer matter at cutoff, keeping the one in force then.
template<class Step>
void pruneSteps(std::deque<Step> &steps, qint64 cutoff)
{
    // With steps at 1000, 4000 and 9000 and a cutoff of 5000, the first goes and the one at 4000
    // stays, as it still holds at the cutoff.
    while (steps.size() > 1 && steps[1].ms <= cutoff)
        steps.pop_front();
}

// Records a change, at most one per second: a change in the second of the last one
// replaces it, and a change back to what stood before removes it.
template<class Step, class Same>
void addStep(std::deque<Step> &steps, Step step, Same same)
{
    // The replacing step takes over the earlier time. With On at 3000, Off at 5200 and On at 5900,
    // the Off is popped, the new On equals the one at 3000 and nothing is pushed.
    if (!steps.empty() && secondOf(steps.back().ms) == secondOf(step.ms)) {
        const qint64 ms = steps.back().ms;
        steps.pop_back();
        step.ms = ms;
    }
    if (!steps.empty() && same(steps.back(), step))
        return;
    steps.push_back(std::move(step));
}

bool sameFan(const FanStep &a, const FanStep &b)
{
    return a.fan == b.fan;
}

// Compares the text, not the value, so two spellings of one number are separate steps.
bool sameThreshold(const ThresholdStep &a, const ThresholdStep &b)
{
    return a.text == b.text;
}

template<class Entry, class Time>
void prependBefore(std::deque<Entry> &entries, const std::deque<Entry> &older, qint64 before,
                   Time time)
{
    auto end = older.begin();
    while (end != older.end() && time(*end) < before)
        ++end;
    entries.insert(entries.begin(), older.begin(), end);
}

} // namespace

qint64 Samples::ordered(qint64 ms)
{
    if (m_latestMs && ms < *m_latestMs)
        ms = *m_latestMs;
    m_latestMs = ms;
    return ms;
}

// A gap of exactly 3000 ms extends the run and 3001 ms starts a new one of zero length; after
// endRun even a shorter gap does.
void Samples::markLife(qint64 ms)
{
    if (m_runOpen && !m_runs.empty() && ms - m_runs.back().endMs <= silenceMs)
        m_runs.back().endMs = ms;
    else
        m_runs.push_back({ms, ms});
    m_runOpen = true;
}

void Samples::addValue(Kind kind, qint64 ms, int value)
{
    ms = ordered(ms);
    markLife(ms);
    // Clamped before narrowing: 200 is stored as 127 instead of wrapping to a negative number.
    const auto byte = qint8(qBound(-128, value, 127));
    auto &seconds = m_seconds[index(kind)];
    if (!seconds.empty() && seconds.back().second == secondOf(ms)) {
        Second &second = seconds.back();
        second.min = std::min(second.min, byte);
        second.max = std::max(second.max, byte);
        second.last = byte;
    } else {
        seconds.push_back({secondOf(ms), byte, byte, byte, byte});
    }
    prune();
}

void Samples::addLife(qint64 ms)
{
    markLife(ordered(ms));
    prune();
}

void Samples::endRun()
{
    m_runOpen = false;
}

void Samples::setFan(qint64 ms, Fan fan)
{
    addStep(m_fan, FanStep{ordered(ms), fan}, sameFan);
    prune();
}

void Samples::setThreshold(qint64 ms, const QString &text)
{
    // Stays empty when the conversion throws; the text is recorded all the same.
    std::optional<qint64> value;
    try {
        value = platform::strToInt(text);
    } catch (const platform::EConvertError &) {
    }
    addStep(m_threshold, ThresholdStep{ordered(ms), text, value}, sameThreshold);
    prune();
}

void Samples::prune()
{
    if (!m_latestMs)
        return;
    const qint64 cutoff = *m_latestMs - keepMs;
    for (auto &seconds : m_seconds) {
        while (!seconds.empty() && startOf(seconds.front()) < cutoff)
            seconds.pop_front();
    }
    // A run is judged by its end, so one that spans the cutoff stays whole with its earlier start.
    while (!m_runs.empty() && m_runs.front().endMs < cutoff)
        m_runs.pop_front();
    pruneSteps(m_fan, cutoff);
    pruneSteps(m_threshold, cutoff);
}

void Samples::prependOlder(const Samples &older)
{
    if (!older.m_latestMs)
        return;
    // Becomes the earliest time held here, the limit for what is taken from older. When this
    // history is empty, the starting value lies past the latest time of older, so all of it
    // qualifies.
    qint64 first = m_latestMs ? *m_latestMs + 1 : *older.m_latestMs + 1;
    for (const auto &seconds : m_seconds) {
        if (!seconds.empty())
            first = std::min(first, startOf(seconds.front()));
    }
    if (!m_runs.empty())
        first = std::min(first, m_runs.front().startMs);
    if (!m_fan.empty())
        first = std::min(first, m_fan.front().ms);
    if (!m_threshold.empty())
        first = std::min(first, m_threshold.front().ms);

    for (int kind = 0; kind < 2; ++kind)
        prependBefore(m_seconds[kind], older.m_seconds[kind], first, startOf);

    const auto runStart = [](const Run &run) { return run.startMs; };
    std::deque<Run> olderRuns;
    prependBefore(olderRuns, older.m_runs, first, runStart);
    if (!olderRuns.empty()) {
        // An older run may reach past first; it is cut to end just before it so that runs do not
        // overlap.
        olderRuns.back().endMs = std::min(olderRuns.back().endMs, first - 1);
        if (m_runs.empty()) {
            m_runOpen = older.m_runOpen;
        } else if (older.m_runOpen &&
                   m_runs.front().startMs - olderRuns.back().endMs <= silenceMs) {
            // The gap is short enough for one stretch: an older run from 1000 to 4000 and one here
            // from 6000 become one run from 1000.
            m_runs.front().startMs = olderRuns.back().startMs;
            olderRuns.pop_back();
        }
        m_runs.insert(m_runs.begin(), olderRuns.begin(), olderRuns.end());
    }

    const auto stepTime = [](const auto &step) { return step.ms; };
    prependBefore(m_fan, older.m_fan, first, stepTime);
    prependBefore(m_threshold, older.m_threshold, first, stepTime);

    // Everything taken from older lies before first, which is at most this one's latest.
    if (!m_latestMs)
        m_latestMs = older.m_latestMs;
    // The older entries may reach back beyond the 24 hours before the latest time.
    prune();
}

std::optional<qint64> Samples::latestMs() const
{
    return m_latestMs;
}

std::optional<int> Samples::latestValue(Kind kind) const
{
    const auto &seconds = m_seconds[index(kind)];
    if (seconds.empty())
        return std::nullopt;
    return seconds.back().last;
}

Fan Samples::fanAt(qint64 ms) const
{
    // Finds the first step after ms, so the one before it is in force, and a step at exactly ms
    // already counts.
    auto after = std::upper_bound(m_fan.begin(), m_fan.end(), ms,
                                  [](qint64 t, const FanStep &step) { return t < step.ms; });
    if (after == m_fan.begin())
        return Fan::None;
    return std::prev(after)->fan;
}

// Points into the deque, so the result must not be kept across a call that records or prepends.
const ThresholdStep *Samples::thresholdAt(qint64 ms) const
{
    auto after = std::upper_bound(m_threshold.begin(), m_threshold.end(), ms,
                                  [](qint64 t, const ThresholdStep &step) { return t < step.ms; });
    if (after == m_threshold.begin())
        return nullptr;
    return &*std::prev(after);
}

bool Samples::silentAt(qint64 ms) const
{
    // Before the first run the monitor was not running: no report came then either.
    if (m_runs.empty() || ms < m_runs.front().startMs)
        return true;
    auto after = std::upper_bound(m_runs.begin(), m_runs.end(), ms,
                                  [](qint64 t, const Run &run) { return t < run.startMs; });
    const Run &run = *std::prev(after);
    if (ms <= run.endMs)
        return false;
    if (after != m_runs.end())
        return true;
    // An open last run gets a grace time: with its end at 10000, 13000 is not silent and 13001 is.
    // Once the run is ended, 10001 is silent too.
    return !m_runOpen || ms - run.endMs > silenceMs;
}

} // namespace history
