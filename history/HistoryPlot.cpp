/*
 * Draws stored samples over a time span, with the fan, silences and threshold behind the two
 * curves, and describes the column under the mouse. Each paint takes one View (start, span and
 * area) and hands it to the drawing methods, so that they agree on which pixel a time falls.
 * Recorded readings only set a flag; a timer later compares the flag and the passed time with what
 * was last painted and asks for a repaint if needed. column and timeAt must round to match each
 * other, as the hover text and the curves rely on the same column bounds.
 */
#include "HistoryPlot.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <climits>

namespace history {
namespace {

constexpr int leftMargin = 34;
constexpr int rightMargin = 34;
constexpr int topMargin = 24;
constexpr int bottomMargin = 22;

qint64 startOf(const Second &second)
{
    return qint64(second.second) * 1000;
}

// The first second at or after ms.
std::deque<Second>::const_iterator firstFrom(const std::deque<Second> &seconds, qint64 ms)
{
    // The binary search needs the seconds in ascending order. For 1500 ms it gives the second that
    // starts at 2000, not the one already running.
    return std::lower_bound(seconds.begin(), seconds.end(), ms,
                            [](const Second &second, qint64 t) { return startOf(second) < t; });
}

// Minutes between time labels: the first step that leaves room for a label.
qint64 tickStepMs(qint64 span, int width)
{
    static const int minutes[] = {1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720};
    for (int step : minutes) {
        const qint64 ms = qint64(step) * 60000;
        // With an hour over 600 pixels, 5 minutes take 50 pixels, too few, and 10 minutes take
        // 100, so the labels stand 10 minutes apart.
        if (width > 0 && ms * width / span >= 70)
            return ms;
    }
    return qint64(minutes[std::size(minutes) - 1]) * 60000;
}

const char *fanText(Fan fan)
{
    switch (fan) {
    case Fan::On:
        return "fan on";
    case Fan::Off:
        return "fan off";
    case Fan::None:
        break;
    }
    return "no fan decision";
}

} // namespace

const QColor HistoryPlot::temperatureColour(Qt::red);
const QColor HistoryPlot::humidityColour(Qt::blue);
const QColor HistoryPlot::fanOnColour(214, 240, 214);
const QColor HistoryPlot::silenceColour(225, 225, 225);
const QColor HistoryPlot::deadBandColour(255, 232, 204);
const QColor HistoryPlot::thresholdColour(150, 90, 0);

HistoryPlot::HistoryPlot(QWidget *parent)
    : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held down.
    setMouseTracking(true);
    // This holds because render fills the whole widget before it draws anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_refresh.setTimerType(Qt::CoarseTimer);
    connect(&m_refresh, &QTimer::timeout, this, &HistoryPlot::refresh);
}

void HistoryPlot::setSource(const Samples *samples, Clock now)
{
    m_samples = samples;
    m_now = std::move(now);
    update();
}

void HistoryPlot::setSpan(qint64 ms)
{
    // The span is a divisor in column and tickStepMs, so it must not become zero.
    m_spanMs = std::max<qint64>(ms, 1000);
    restartRefresh();
    update();
}

int HistoryPlot::View::column(qint64 ms) const
{
    const qint64 offset = ms - start;
    // Multiplied before dividing, to keep the precision. With an hour over 600 pixels a column is
    // 6000 ms: offset 5999 is still in column 0, and offset -1 is in column -1, where plain
    // integer division would give 0.
    const qint64 scaled = offset * area.width();
    // Rounded down, also before the start.
    return area.left() + int(scaled >= 0 ? scaled / span : -((-scaled + span - 1) / span));
}

int HistoryPlot::View::row(int value) const
{
    // The value 100 is on the top row and 0 on the bottom one, hence the height less one: in an
    // area 101 high, 25 lies 75 rows down.
    return area.top() + int(qRound((100 - value) * (area.height() - 1) / 100.0));
}

HistoryPlot::View HistoryPlot::view() const
{
    return {viewStart(), m_spanMs, plotArea()};
}

QRect HistoryPlot::plotArea() const
{
    return rect().adjusted(leftMargin, topMargin, -rightMargin, -bottomMargin);
}

int HistoryPlot::rowOf(int value) const
{
    return view().row(value);
}

int HistoryPlot::columnOf(qint64 ms) const
{
    return view().column(ms);
}

qint64 HistoryPlot::timeAt(int column) const
{
    const View v = view();
    const int width = std::max(1, v.area.width());
    const qint64 offset = qint64(column - v.area.left()) * v.span;
    // Rounded up, to give the first millisecond that column puts there. With an hour over 700
    // pixels, column 1 starts at 5143 ms; 5142 still belongs to column 0.
    return v.start + (offset >= 0 ? (offset + width - 1) / width : -(-offset / width));
}

void HistoryPlot::noteRecorded(qint64 ms)
{
    // A hidden plot needs no flag, as it is painted when it is shown again.
    if (isVisible() && ms >= viewStart())
        m_newInView = true;
}

void HistoryPlot::refresh()
{
    const View v = view();
    // True once time has gone on by at least a whole column since the last paint. Multiplying by
    // the width instead of dividing the span avoids a rounded column length.
    const bool moved = (v.start + v.span - m_paintedEnd) * v.area.width() >= v.span;
    if (m_newInView || moved)
        update();
}

// New samples and the passing time show at most once a column of time, and between every
// two and every ten seconds: a column holds many samples, and the window, open all day,
// should cost next to nothing.
void HistoryPlot::restartRefresh()
{
    if (!isVisible()) {
        m_refresh.stop();
        return;
    }
    const int width = std::max(1, plotArea().width());
    // At 600 pixels, 10 minutes would give 1000 ms and is raised to 2000, an hour gives 6000, and
    // a day's 144000 is cut to 10000.
    m_refresh.start(int(std::clamp<qint64>(m_spanMs / width, 2000, 10000)));
}

void HistoryPlot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    restartRefresh();
}

void HistoryPlot::hideEvent(QHideEvent *event)
{
    m_refresh.stop();
    QWidget::hideEvent(event);
}

void HistoryPlot::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    restartRefresh();
}

void HistoryPlot::mouseMoveEvent(QMouseEvent *event)
{
    const int column = int(event->position().x());
    const QRect area = plotArea();
    // -1 stands for no column; drawHover and the signal below both go by it.
    m_hoverColumn = column >= area.left() && column <= area.right() ? column : -1;
    update();
    Q_EMIT hovered(m_hoverColumn >= 0 ? textAt(m_hoverColumn) : QString());
}

void HistoryPlot::leaveEvent(QEvent *event)
{
    m_hoverColumn = -1;
    update();
    Q_EMIT hovered(QString());
    QWidget::leaveEvent(event);
}

QString HistoryPlot::textAt(int column) const
{
    const qint64 from = timeAt(column);
    // The start of the next column is the end of this one, itself not included, so the lookups
    // below ask for to - 1.
    const qint64 to = timeAt(column + 1);
    QString text = QDateTime::fromMSecsSinceEpoch(from).toLocalTime().toString(
        m_spanMs <= 3600 * 1000 ? QStringLiteral("ddd HH:mm:ss") : QStringLiteral("ddd HH:mm"));
    if (!m_samples)
        return text;
    if (m_samples->silentAt(to - 1))
        return text + QStringLiteral("   controller silent");

    // The latest value of each kind up to the end of the column, within the run it is in.
    const auto &runs = m_samples->runs();
    // This finds the first run that starts after the column, so the one before it is the run
    // wanted.
    auto run = std::upper_bound(runs.begin(), runs.end(), to - 1,
                                [](qint64 t, const Run &r) { return t < r.startMs; });
    // Rounded down to the whole second, because samples are kept by second: a run that starts at
    // 5700 ms has its first sample at 5000, which would otherwise count as older than the run.
    // With no run the limit is beyond all times and both values show a dash.
    const qint64 runStart = run == runs.begin() ? LLONG_MAX : std::prev(run)->startMs / 1000 * 1000;
    const auto valueText = [&](Kind kind, const char *unit) {
        const auto &seconds = m_samples->seconds(kind);
        auto after = firstFrom(seconds, to);
        // The first test also guards std::prev, which has nothing to step back to at the
        // beginning.
        if (after == seconds.begin() || startOf(*std::prev(after)) < runStart)
            return QStringLiteral("–");
        return QString::number(std::prev(after)->last) + QString::fromUtf8(unit);
    };
    text += QStringLiteral("   ") + valueText(Kind::Temperature, " °C");
    text += QStringLiteral("   ") + valueText(Kind::Humidity, " %");
    text += QStringLiteral("   ") + QLatin1String(fanText(m_samples->fanAt(to - 1)));
    // As drawn: a threshold text without a value draws none.
    if (const ThresholdStep *threshold = m_samples->thresholdAt(to - 1)) {
        text += threshold->value ? QStringLiteral("   threshold ") + threshold->text
                                 : QStringLiteral("   no threshold");
    }
    return text;
}

void HistoryPlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    render(painter);
}

void HistoryPlot::render(QPainter &painter)
{
    const View v = view();
    // This and the flag below are what refresh compares with, so they are set at each paint,
    // whatever caused it.
    m_paintedEnd = v.start + v.span;
    m_newInView = false;
    painter.fillRect(rect(), palette().window());
    painter.fillRect(v.area, Qt::white);
    painter.save();
    // The clip keeps curve points and lines inside the area; it is lifted before the axes, whose
    // labels lie outside.
    painter.setClipRect(v.area);
    if (m_samples)
        drawSpans(painter, v);
    // The grid: every 20 units.
    painter.setPen(QPen(QColor(235, 235, 235), 0));
    // 0 and 100 are left out, as they are the edges of the area.
    for (int value = 20; value < 100; value += 20)
        painter.drawLine(v.area.left(), v.row(value), v.area.right(), v.row(value));
    if (m_samples) {
        drawThreshold(painter, v);
        // Temperature comes second, so it stays visible where the curves cross.
        drawSeries(painter, v, Kind::Humidity, humidityColour);
        drawSeries(painter, v, Kind::Temperature, temperatureColour);
    }
    painter.restore();
    drawAxes(painter, v);
    drawHover(painter, v);
}

void HistoryPlot::drawSpans(QPainter &painter, const View &v) const
{
    const qint64 end = v.start + v.span;
    const auto fill = [&](qint64 from, qint64 to, const QColor &colour) {
        const int left = std::max(v.column(from), v.area.left());
        // The right column is not included, so two spans that meet do not overlap. Cut to the
        // area, a span outside it has no width left and is skipped.
        const int right = std::min(v.column(to), v.area.right() + 1);
        if (right > left)
            painter.fillRect(QRect(left, v.area.top(), right - left, v.area.height()), colour);
    };

    // The fan's on spans, as far as the next change.
    const auto &fan = m_samples->fanSteps();
    for (std::size_t i = 0; i < fan.size(); ++i) {
        // A step lasts until the next one, and the last until the end of the view. A step from
        // before the view still counts if it reaches into it.
        const qint64 to = i + 1 < fan.size() ? fan[i + 1].ms : end;
        if (fan[i].fan == Fan::On && to > v.start)
            fill(fan[i].ms, to, fanOnColour);
    }

    // Silences, over the fan: strictly between the columns of the runs on either side, so the
    // last and first points of the runs stay visible.
    const auto &runs = m_samples->runs();
    const auto silence = [&](qint64 from, qint64 to) {
        if (to > v.start && from < end)
            fill(from + v.span / std::max(1, v.area.width()), to, silenceColour);
    };
    // Before the first run the monitor was not running: up to the first run's column, which
    // holds its first point.
    if (runs.empty())
        fill(v.start, end, silenceColour);
    else if (runs.front().startMs > v.start)
        fill(v.start, runs.front().startMs, silenceColour);
    // If one run ends in column 10 and the next starts in column 14, columns 11 to 13 turn grey.
    // Runs in neighbouring columns leave nothing to fill.
    for (std::size_t i = 0; i + 1 < runs.size(); ++i)
        silence(runs[i].endMs, runs[i + 1].startMs);
    // The silence has no end yet, so one well past the view is given and fill cuts it at the right
    // edge.
    if (!runs.empty() && m_samples->silentAt(end - 1))
        silence(runs.back().endMs, end + v.span);
}

void HistoryPlot::drawThreshold(QPainter &painter, const View &v) const
{
    const qint64 end = v.start + v.span;
    const auto &steps = m_samples->thresholdSteps();
    QPen dashed(thresholdColour, 0, Qt::DashLine);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const qint64 to = i + 1 < steps.size() ? steps[i + 1].ms : end;
        if (!steps[i].value || to <= v.start || steps[i].ms >= end)
            continue;
        const qint64 threshold = *steps[i].value;
        const int left = std::max(v.column(steps[i].ms), v.area.left());
        // One less than the next step's column, because the rectangle and the line below include
        // their right end.
        const int right = std::min(v.column(to), v.area.right() + 1) - 1;
        if (right < left)
            continue;
        // The dead band: a temperature one below the threshold leaves the fan as it is.
        if (threshold >= 1 && threshold <= 100) {
            // The band starts just under the threshold's line and ends on the row of the degree
            // below. In an area 201 high, a threshold of 30 has its line on row 140 and its band
            // on rows 141 and 142.
            const int top = v.row(int(threshold)) + 1;
            const int bottom = v.row(int(threshold) - 1);
            painter.fillRect(QRect(QPoint(left, top), QPoint(right, bottom)), deadBandColour);
        }
        // A threshold of 0 has a line but no band, since the degree below it is off the scale.
        if (threshold >= 0 && threshold <= 100) {
            painter.setPen(dashed);
            const int row = v.row(int(threshold));
            painter.drawLine(left, row, right, row);
        }
    }
}

void HistoryPlot::drawSeries(QPainter &painter, const View &v, Kind kind,
                             const QColor &colour) const
{
    const auto &seconds = m_samples->seconds(kind);
    const auto &runs = m_samples->runs();
    const qint64 end = v.start + v.span;
    painter.setPen(QPen(colour, 0));

    // Segment by segment: a polyline is stroked with joins of its own, which light other
    // pixels than the same segments drawn one by one.
    QPolygon line;
    QVector<QLine> segments;
    const auto flushLine = [&] {
        // A lone point makes no segment and would not be seen, so it is drawn as a dot.
        if (line.size() == 1)
            painter.drawPoint(line.front());
        for (qsizetype i = 1; i < line.size(); ++i)
            segments.append(QLine(line[i - 1], line[i]));
        line.clear();
    };
    const auto addPoint = [&](int x, int value) {
        const QPoint point(x, v.row(value));
        // Equal neighbours are dropped: a column with one steady value gives the same point four
        // times and keeps one.
        if (line.isEmpty() || line.back() != point)
            line.append(point);
    };

    // Per column and run: first, lowest, highest, last.
    int column = INT_MIN;
    std::size_t columnRun = SIZE_MAX;
    int first = 0, lowest = 0, highest = 0, last = 0;
    // Four points keep the peaks that a single value per column would lose. Values 20, 25, 18, 22
    // give 20, 18, 25, 22: a vertical stroke over the full range, entered at the first value and
    // left at the last.
    const auto flushColumn = [&] {
        if (column == INT_MIN)
            return;
        addPoint(column, first);
        addPoint(column, lowest);
        addPoint(column, highest);
        addPoint(column, last);
    };

    // A day in view is tens of thousands of seconds: the column and the run are worked out
    // again only when a second passes the bounds of the current ones.
    std::size_t run = 0;
    // The end of -1 makes the first sample look up its run.
    qint64 runStart = 0, runEnd = -1; // the current run, in whole seconds
    qint64 columnEnd = LLONG_MIN;     // where the current column's time ends
    const int width = std::max(1, v.area.width());
    int x = INT_MIN;
    for (auto it = firstFrom(seconds, v.start); it != seconds.end() && startOf(*it) < end; ++it) {
        const qint64 second = it->second;
        if (second > runEnd) {
            // The index only moves forward, which is enough because both the samples and the runs
            // go up in time.
            while (run < runs.size() && runs[run].endMs / 1000 < second)
                ++run;
            runStart = run < runs.size() ? runs[run].startMs / 1000 : LLONG_MAX;
            runEnd = run < runs.size() ? runs[run].endMs / 1000 : LLONG_MAX;
        }
        // A sample outside the runs gets a number of its own, counted down from the top so that it
        // meets neither a run's index nor the SIZE_MAX of the start. It therefore joins no
        // neighbour and shows as a dot.
        const std::size_t thisRun = runStart <= second ? run : SIZE_MAX - 1 - std::size_t(second);
        if (startOf(*it) >= columnEnd) {
            x = v.column(startOf(*it));
            const qint64 next = qint64(x - v.area.left() + 1) * v.span;
            // Rounded up as in timeAt, so the column changes at the very millisecond where
            // View::column would change it.
            columnEnd = v.start + (next + width - 1) / width;
        }
        // The same column in another run is not merged, or the line would bridge the silence
        // between them.
        if (x == column && thisRun == columnRun) {
            lowest = std::min<int>(lowest, it->min);
            highest = std::max<int>(highest, it->max);
            last = it->last;
            continue;
        }
        // The finished column goes first: its points still belong to the line that flushLine may
        // then close.
        flushColumn();
        if (thisRun != columnRun)
            flushLine();
        column = x;
        columnRun = thisRun;
        first = it->first;
        lowest = it->min;
        highest = it->max;
        last = it->last;
    }
    // The loop writes a column out only when the next one begins, so the last is still waiting
    // here.
    flushColumn();
    flushLine();
    painter.drawLines(segments);
}

// Texts are laid out once and kept: the plot repaints all day with the same few labels.
const QStaticText &HistoryPlot::text(const QString &label) const
{
    // As time passes new labels keep coming, so the store is emptied once it exceeds 200. That
    // ends the references given out before: use each one before asking for the next text.
    if (m_texts.size() > 200)
        m_texts.clear();
    auto found = m_texts.find(label);
    if (found == m_texts.end()) {
        QStaticText laidOut(label);
        laidOut.setTextFormat(Qt::PlainText);
        laidOut.prepare(QTransform(), font());
        found = m_texts.emplace(label, laidOut).first;
    }
    return found->second;
}

void HistoryPlot::drawAxes(QPainter &painter, const View &v) const
{
    painter.setPen(QPen(palette().windowText().color(), 0));
    // Moved out by a pixel so that the frame runs around the area and covers none of its columns
    // or rows.
    painter.drawRect(v.area.adjusted(-1, -1, 0, 0));
    const int half = painter.fontMetrics().height() / 2;
    // Right-aligned: the label's width is taken off, so numbers of one, two and three digits end
    // at the same place.
    const auto leftOf = [&](int right, int top, const QString &label) {
        const QStaticText &laidOut = text(label);
        painter.drawStaticText(right - int(laidOut.size().width()), top, laidOut);
    };
    for (int value = 0; value <= 100; value += 20) {
        const QString label = QString::number(value);
        const int row = v.row(value);
        painter.setPen(temperatureColour);
        leftOf(leftMargin - 4, row - half, label);
        painter.setPen(humidityColour);
        painter.drawStaticText(v.area.right() + 5, row - half, text(label));
    }
    painter.setPen(temperatureColour);
    leftOf(leftMargin - 4, 0, QStringLiteral("°C"));
    painter.setPen(humidityColour);
    painter.drawStaticText(v.area.right() + 5, 0, text(QStringLiteral("%")));

    // Time labels on whole steps of local time.
    const qint64 step = tickStepMs(v.span, v.area.width());
    const qint64 offset =
        qint64(QDateTime::fromMSecsSinceEpoch(v.start).toLocalTime().offsetFromUtc()) * 1000;
    painter.setPen(palette().windowText().color());
    // The time is shifted to local, taken to the next whole step and shifted back. At an hour
    // ahead of UTC with a step of 3 hours, the labels read 00:00 and 03:00 instead of 01:00 and
    // 04:00. A tick exactly at the view's start is passed over.
    for (qint64 tick = ((v.start + offset) / step + 1) * step - offset; tick < v.start + v.span;
         tick += step) {
        const int x = v.column(tick);
        painter.drawLine(x, v.area.bottom() + 1, x, v.area.bottom() + 4);
        const QStaticText &label = text(
            QDateTime::fromMSecsSinceEpoch(tick).toLocalTime().toString(QStringLiteral("HH:mm")));
        painter.drawStaticText(x - int(label.size().width()) / 2, v.area.bottom() + 5, label);
    }
}

void HistoryPlot::drawHover(QPainter &painter, const View &v) const
{
    if (m_hoverColumn < 0)
        return;
    painter.setPen(QPen(QColor(90, 90, 90), 0, Qt::DotLine));
    painter.drawLine(m_hoverColumn, v.area.top(), m_hoverColumn, v.area.bottom());
    // Worked out again at each paint, so the box keeps up with new samples while the mouse rests;
    // the hovered signal goes out only when it moves or leaves.
    const QString text = textAt(m_hoverColumn);
    const QFontMetrics metrics = painter.fontMetrics();
    // The added width and height leave 5 pixels at each side of the centred text and 2 above and
    // below.
    QRect box(0, 0, metrics.horizontalAdvance(text) + 10, metrics.height() + 4);
    box.moveTop(v.area.top() + 2);
    box.moveLeft(std::clamp(m_hoverColumn + 6, v.area.left(), v.area.right() - box.width()));
    painter.fillRect(box, QColor(255, 255, 225));
    painter.setPen(QPen(QColor(90, 90, 90), 0));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.drawText(box, Qt::AlignCenter, text);
}

} // namespace history
