/*
 * Keeps the latest state of the monitor, renders it whole as text and has a background writer put
 * it in place of the file. The monitor's signals feed it: decoded and applied reports only change
 * members, and the end of a poll leads to update(), which decides whether a text is due and hands
 * it to post(). The keep-alive timer goes to post() directly. claim() and create() belong before
 * all that and work on the caller's thread; from the first post on, the lock object is used by the
 * writer's thread.
 */
#include "MetricsFile.h"

#include "MetricNames.h"
#include "Options.h"
#include "platform/OutputPath.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <cstdio>
#include <limits>
#include <tuple>

namespace site {
namespace {

using protocol::ReadingKind;

// How every metrics file of the monitor's begins: the first family's help line.
constexpr char metricsFileStart[] = "# HELP rackmon_";

// The counters' order in the file.
constexpr ReadingKind reportKinds[] = {ReadingKind::Connected, ReadingKind::Temperature,
                                       ReadingKind::Humidity, ReadingKind::Ignored,
                                       ReadingKind::NoReading};

// The two lines that open a family; its samples have to follow directly, since the format wants
// the lines of one metric together.
void family(QByteArray &text, const char *name, const char *type, const char *help)
{
    text += "# HELP ";
    text += name;
    text += ' ';
    text += help;
    text += "\n# TYPE ";
    text += name;
    text += ' ';
    text += type;
    text += '\n';
}

// One sample: its name, the labels of every series (as `rack="r1"`, or none), its value.
void sample(QByteArray &text, const char *name, const QByteArray &labels, const QByteArray &value)
{
    text += name;
    if (!labels.isEmpty()) {
        text += '{';
        text += labels;
        text += '}';
    }
    text += ' ';
    text += value;
    text += '\n';
}

// Replaces the file at path with text. The place is judged anew each time: a folder that
// comes back, or a link retargeted, is followed. No fsync: the file describes the present, and
// a crash loses nothing worth keeping.
bool writeFile(const QString &path, const QByteArray &text, platform::OutputTarget::Hold &hold,
               QString &error)
{
    const auto target = platform::OutputTarget::find(path, error);
    return target && target->replaceKept(text, hold, error);
}

} // namespace

// Goes through the value once, so a backslash added here is not escaped again: a"b\c becomes
// a\"b\\c.
QByteArray escapeLabelValue(const QByteArray &value)
{
    QByteArray escaped;
    for (const char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

// The writer's function holds a copy of the path and a share in the lock object, and nothing of
// this object itself, because a write that hangs may outlive it. The info labels are put together
// once, as version and device stay the same.
MetricsFile::MetricsFile(const QString &path, const QByteArray &device, const QString &version,
                         int refreshMs, int keepAliveMs, int fanGapMs)
    : m_path(path)
    , m_hold(std::make_shared<platform::OutputTarget::Hold>())
    , m_infoLabels(QByteArray(metrics::versionLabel) + "=\"" + escapeLabelValue(version.toUtf8()) +
                   "\"," + metrics::deviceLabel + "=\"" + escapeLabelValue(device) + '"')
    , m_refreshMs(refreshMs)
    , m_keepAliveMs(keepAliveMs)
    , m_fanGapMs(fanGapMs)
    , m_writer([path, hold = m_hold, failing = false](const QByteArray &text) mutable {
        // The writer's own: whether its last write failed, so a failure is told once.
        QString error;
        // Ten failures in a row print one line; a success in between lets the next failure be told
        // again.
        if (writeFile(path, text, *hold, error)) {
            failing = false;
        } else if (!failing) {
            failing = true;
            std::fprintf(stderr, "%s: cannot write the metrics file: %s\n", programName(),
                         qPrintable(error));
        }
    })
{}

MetricsFile::~MetricsFile()
{
    // The timer's slot uses this object, so the timer must not outlive it. If the application has
    // already deleted its child, the QPointer is null and the delete does nothing.
    delete m_keepAlive.data();
}

void MetricsFile::setRack(const QString &rack)
{
    m_seriesLabels = QByteArray(metrics::rackLabel) + "=\"" + escapeLabelValue(rack.toUtf8()) + '"';
}

bool MetricsFile::claim(const platform::OutputTarget &target, QString &error)
{
    // Only a metrics file is replaced: one typo in the path must not cost a configuration or
    // a password file. Its text is not shown, since it may be a secret.
    if (target.exists()) {
        // Without the terminating zero, 15 bytes: just enough to be compared whole with
        // metricsFileStart.
        const auto head = target.head(qsizetype(sizeof metricsFileStart) - 1, error);
        if (!head) {
            error = QStringLiteral("%1: cannot read it to tell that it is a metrics file (%2); "
                                   "remove it if it may go")
                        .arg(m_path, error.mid(error.lastIndexOf(QLatin1String(": ")) + 2));
            return false;
        }
        // An empty file has nothing to lose and is accepted; one shorter than the 15 bytes differs
        // from them and is refused.
        if (!head->isEmpty() && *head != metricsFileStart) {
            error = QStringLiteral("%1: it holds something else than a metrics file; move it "
                                   "aside if it may go")
                        .arg(m_path);
            return false;
        }
    }
    return target.claim(*m_hold, error);
}

bool MetricsFile::create(QString &error)
{
    // Written here and not by the writer, so that the caller learns of a failure. Nothing may have
    // been posted yet, as both use the same lock object.
    const QByteArray first = text();
    if (!writeFile(m_path, first, *m_hold, error))
        return false;
    m_posted = first;
    m_postedState = keyState();
    m_sincePosted.start();
    return true;
}

void MetricsFile::startKeepAlive()
{
    // A second call keeps the timer there is.
    if (m_keepAlive || !QCoreApplication::instance())
        return;
    m_keepAlive = new QTimer(QCoreApplication::instance());
    m_keepAlive->setInterval(m_keepAliveMs);
    // Goes past update(): an unchanged text has to be written too, since it is the file's age that
    // is renewed.
    QObject::connect(m_keepAlive, &QTimer::timeout, m_keepAlive, [this] { post(text()); });
    m_keepAlive->start();
}

void MetricsFile::follow(const monitor::RackMonitor &monitor)
{
    using monitor::RackMonitor;
    // m_following is declared last and so destroyed first, which cuts the connections before the
    // members they use are gone.
    QObject::connect(&monitor, &RackMonitor::reportDecoded, &m_following,
                     [this](const protocol::Reading &reading) { reportDecoded(reading); });
    QObject::connect(&monitor, &RackMonitor::readingApplied, &m_following,
                     [this, &monitor](const protocol::Reading &reading) {
                         readingApplied(reading, monitor.state());
                     });
    QObject::connect(&monitor, &RackMonitor::pollDone, &m_following,
                     [this, &monitor] { stateSettled(monitor.state()); });
    QObject::connect(&monitor, &RackMonitor::finished, &m_following, [this] { ended(); });
}

void MetricsFile::reportDecoded(const protocol::Reading &reading)
{
    // Only counts; the number reaches the file with the next text posted.
    ++m_reports[std::size_t(reading.kind)];
}

void MetricsFile::readingApplied(const protocol::Reading &reading, const monitor::State &)
{
    m_lastReportMs = QDateTime::currentMSecsSinceEpoch();
    if (reading.kind == ReadingKind::Temperature)
        m_temperature = reading.value;
    else if (reading.kind == ReadingKind::Humidity)
        m_humidity = reading.value;
}

void MetricsFile::stateSettled(const monitor::State &state)
{
    m_connected = state.connected;
    m_fan = state.fan;
    m_threshold = state.threshold;
    update(false);
}

void MetricsFile::ended()
{
    // Nobody is to see a stale temperature once the monitor has gone.
    m_ended = true;
    m_connected = false;
    // Left running, the timer would go on renewing the age of a file whose monitor has ended.
    if (m_keepAlive)
        m_keepAlive->stop();
    update(true);
    // Bounded, so that a hung disk cannot hold the end; if the time runs out, the writer's
    // destructor does not wait a second time.
    m_writer.flush(BackgroundWriter::defaultEndWaitMs);
}

bool MetricsFile::KeyState::operator!=(const KeyState &other) const
{
    // A member added to KeyState belongs on both sides here, or its change waits for the next
    // refresh.
    return std::tie(connected, ended, temperature, humidity, threshold) !=
           std::tie(other.connected, other.ended, other.temperature, other.humidity,
                    other.threshold);
}

MetricsFile::KeyState MetricsFile::keyState() const
{
    // In the order of KeyState's members. Of the readings it takes only whether there is one: 24
    // turning into 25 is no change of state, a first temperature is.
    return {m_connected, m_ended, m_temperature.has_value(), m_humidity.has_value(), m_threshold};
}

QByteArray MetricsFile::text() const
{
    QByteArray text;
    text.reserve(2048);
    // The text has to open with a rackmon_ family: claim() compares the first bytes with
    // metricsFileStart and would otherwise refuse the monitor's own file at the next start.
    family(text, metrics::controllerUp, "gauge",
           "Whether the rack controller answers: 1 while its reports arrive, 0 before the first "
           "and after three silent seconds.");
    sample(text, metrics::controllerUp, m_seriesLabels, m_connected ? "1" : "0");
    const bool showReadings = m_connected && !m_ended;
    if (showReadings && m_temperature) {
        family(text, metrics::temperature, "gauge", "The rack's temperature as last reported.");
        sample(text, metrics::temperature, m_seriesLabels, QByteArray::number(*m_temperature));
    }
    if (showReadings && m_humidity) {
        family(text, metrics::humidityRatio, "gauge",
               "The rack's relative humidity as last reported, 0 to 0.99.");
        // Reported in percent, written as a ratio: 45 becomes 0.45.
        sample(text, metrics::humidityRatio, m_seriesLabels,
               QByteArray::number(*m_humidity / 100.0, 'g', 3));
    }
    // Fan::None gives no sample at all, rather than a 0.
    if (!m_ended && m_fan != monitor::State::Fan::None) {
        family(text, metrics::fanOn, "gauge",
               "Whether the monitor drives the fan on (1) or off (0).");
        sample(text, metrics::fanOn, m_seriesLabels, m_fan == monitor::State::Fan::On ? "1" : "0");
    }
    if (m_threshold) {
        family(text, metrics::fanThreshold, "gauge",
               "The temperature at which the fan goes on; it goes off more than one below.");
        sample(text, metrics::fanThreshold, m_seriesLabels, QByteArray::number(*m_threshold));
    }
    if (m_lastReportMs) {
        family(text, metrics::lastReport, "gauge",
               "When the controller last gave a sign of life, in seconds since the epoch.");
        // Milliseconds become seconds with three decimals: 1700000000123 is written as
        // 1700000000.123. The 'f' format keeps an exponent out.
        sample(text, metrics::lastReport, m_seriesLabels,
               QByteArray::number(double(*m_lastReportMs) / 1000.0, 'f', 3));
    }
    family(text, metrics::reportsTotal, "counter",
           "Reports read from the controller, by kind: noise is what is no report at all.");
    // Each kind listed gets its line from the start, at 0 if need be, so that a counter's first
    // increase shows as one. sample() is not used, as the kind joins the labels here.
    for (const ReadingKind kind : reportKinds) {
        text += metrics::reportsTotal;
        text += '{';
        if (!m_seriesLabels.isEmpty())
            text += m_seriesLabels + ',';
        text += metrics::kindLabel;
        text += "=\"";
        text += protocol::kindName(kind);
        text += "\"} ";
        text += QByteArray::number(m_reports[std::size_t(kind)]);
        text += '\n';
    }
    family(text, metrics::info, "gauge", "The monitor's version and the device behind COM1.");
    text += metrics::info;
    text += '{';
    if (!m_seriesLabels.isEmpty())
        text += m_seriesLabels + ',';
    text += m_infoLabels + "} 1\n";
    return text;
}

void MetricsFile::update(bool now)
{
    const KeyState current = keyState();
    // A timer never started counts as infinitely long ago, so the first fan change is due at once.
    const auto since = [](const QElapsedTimer &timer) {
        return timer.isValid() ? timer.elapsed() : std::numeric_limits<qint64>::max();
    };
    // With a gap of 10000 ms: on is posted, and off, 4 s later, does not make a text due. At the
    // first poll after the 10 s it does if the fan is still off; if it is on again, there is
    // nothing to tell.
    const bool fanDue = m_fan != m_postedFan && since(m_sinceFanPosted) >= m_fanGapMs;
    const bool due =
        now || current != m_postedState || fanDue || since(m_sincePosted) >= m_refreshMs;
    if (!due)
        return;
    // Being due is not enough: an equal text costs no rewrite, and m_sincePosted runs on, so the
    // next poll looks again.
    const QByteArray next = text();
    if (next != m_posted)
        post(next);
}

void MetricsFile::post(const QByteArray &text)
{
    // Notes what was handed over, not what reached the disk: after a failed write, the same text
    // is tried again only by the keep-alive.
    m_posted = text;
    m_postedState = keyState();
    // The text shows the fan as it is now, so a change that went out for another reason starts the
    // gap as well.
    if (m_fan != m_postedFan) {
        m_postedFan = m_fan;
        m_sinceFanPosted.start();
    }
    m_sincePosted.start();
    // The keep-alive is due keepAliveMs after the last rewrite, whatever caused it.
    if (m_keepAlive && m_keepAlive->isActive())
        m_keepAlive->start();
    m_writer.post(text);
}

} // namespace site
