#pragma once

#include "Samples.h"

#include <QStaticText>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>

namespace history {

// The plot of the history, drawn with QPainter: temperature in red on the left axis and
// humidity in blue on the right (both 0 to 100) against local time, the threshold dashed with
// its dead band below it as it stood at each moment, the fan's on spans shaded, and no line
// across a silence of the controller. Each column of pixels draws the first, lowest, highest
// and last value of the samples it covers, so a day costs a few thousand segments and draws
// the same pixels as every sample would. It paints only while visible, when something new
// has fallen into view or the view has moved by a column, at most once a column of time.
class HistoryPlot : public QWidget
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;

    explicit HistoryPlot(QWidget *parent = nullptr);

    static const QColor temperatureColour;
    static const QColor humidityColour;
    static const QColor fanOnColour;
    static const QColor silenceColour;
    static const QColor deadBandColour;
    static const QColor thresholdColour;

    // What to show, and the clock whose now is the right edge.
    void setSource(const Samples *samples, Clock now);
    void setSpan(qint64 ms);
    qint64 span() const { return m_spanMs; }
    // The period shown: [viewStart, viewEnd).
    qint64 viewEnd() const { return m_now ? m_now() : 0; }
    qint64 viewStart() const { return viewEnd() - m_spanMs; }

    QRect plotArea() const;
    int rowOf(int value) const;
    int columnOf(qint64 ms) const;
    qint64 timeAt(int column) const;

    // The time and both values at a column, as the hover shows them.
    QString textAt(int column) const;

    // Something was recorded at ms: it is painted soon if it is in view and the plot visible.
    void noteRecorded(qint64 ms);

    QSize sizeHint() const override { return {720, 320}; }

Q_SIGNALS:
    void hovered(const QString &text); // empty when the mouse leaves

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The period and the pixels it maps to, fixed for one painting.
    struct View
    {
        qint64 start;
        qint64 span;
        QRect area;
        int column(qint64 ms) const;
        int row(int value) const;
    };
    View view() const;

    void render(QPainter &painter);
    void drawSpans(QPainter &painter, const View &view) const;
    void drawThreshold(QPainter &painter, const View &view) const;
    void drawSeries(QPainter &painter, const View &view, Kind kind, const QColor &colour) const;
    void drawAxes(QPainter &painter, const View &view) const;
    const QStaticText &text(const QString &label) const;
    void drawHover(QPainter &painter, const View &view) const;
    void restartRefresh();
    void refresh();

    const Samples *m_samples = nullptr;
    Clock m_now;
    qint64 m_spanMs = 3600 * 1000;
    int m_hoverColumn = -1;
    QTimer m_refresh;         // while visible: paints what is new, and the view following now
    bool m_newInView = false; // something was recorded in view since the last painting
    qint64 m_paintedEnd = 0;  // the right edge of the last painting
    mutable std::map<QString, QStaticText> m_texts;
};

} // namespace history
