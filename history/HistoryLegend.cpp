/*
 * Builds a row of small painted samples, each beside its translated words, from one table of
 * entries. The constructor walks the table in order and makes an item widget for each entry, which
 * holds a Swatch and a label and carries the tooltip for both. The Swatch paints its mark with
 * HistoryPlot's colour constants, so a colour changed there changes here as well.
 */
#include "HistoryLegend.h"

#include "HistoryPlot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace history {
namespace {

// A new mark needs a case in Swatch::paintEvent and a row in the entries table; without the case
// its swatch stays a white box.
enum class Mark { Temperature, Humidity, FanOn, Threshold, Silence };

// A small piece of plot with one mark on it, framed so that the light shades stand out from
// the window's background.
class Swatch : public QWidget
{
public:
    Swatch(Mark mark, QWidget *parent)
        : QWidget(parent)
        , m_mark(mark)
    {
        // The size follows the font: a text height of 16 gives a swatch 12 high and 24 wide. It is
        // worked out once, when the swatch is made.
        const int height = fontMetrics().height() * 3 / 4;
        setFixedSize(height * 2, height);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const int width = this->width();
        const int height = this->height();
        painter.fillRect(rect(), Qt::white);
        switch (m_mark) {
        case Mark::Temperature:
        case Mark::Humidity:
            // A bar two pixels thick about the middle, rows 5 and 6 of a swatch 12 high, with two
            // pixels left free at either end.
            painter.fillRect(QRect(2, height / 2 - 1, width - 4, 2),
                             m_mark == Mark::Temperature ? HistoryPlot::temperatureColour
                                                         : HistoryPlot::humidityColour);
            break;
        case Mark::FanOn:
            painter.fillRect(rect(), HistoryPlot::fanOnColour);
            break;
        case Mark::Silence:
            painter.fillRect(rect(), HistoryPlot::silenceColour);
            break;
        case Mark::Threshold: {
            // The dashed line with its band below it, as in the plot.
            const int line = height / 3;
            // In a swatch 12 high the line is on row 4 and the band covers rows 5 to 9.
            painter.fillRect(QRect(0, line + 1, width, height / 3 + 1),
                             HistoryPlot::deadBandColour);
            painter.setPen(QPen(HistoryPlot::thresholdColour, 0, Qt::DashLine));
            painter.drawLine(1, line, width - 2, line);
            break;
        }
        }
        // The frame comes last, since the fills of the fan and silence marks cover the whole
        // swatch.
        painter.setPen(QPen(QColor(150, 150, 150), 0));
        // drawRect with a thin pen reaches one pixel further than the rectangle's size, so without
        // the adjustment the right and bottom sides would fall outside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    const Mark m_mark;
};

struct Entry
{
    Mark mark;
    // Both texts are kept untranslated, because the table is built before a translator can be
    // installed; the constructor passes them to tr(). The context named in QT_TRANSLATE_NOOP must
    // stay this class's full name, or tr() will not find the translation.
    const char *words;
    const char *tip;
};

// The order here is the order in the row, from left to right.
const Entry entries[] = {
    {Mark::Temperature, QT_TRANSLATE_NOOP("history::HistoryLegend", "temperature (°C, left)"),
     QT_TRANSLATE_NOOP("history::HistoryLegend", "The rack's temperature, on the left axis.")},
    {Mark::Humidity, QT_TRANSLATE_NOOP("history::HistoryLegend", "humidity (%, right)"),
     QT_TRANSLATE_NOOP("history::HistoryLegend",
                       "The rack's relative humidity, on the right axis.")},
    {Mark::FanOn, QT_TRANSLATE_NOOP("history::HistoryLegend", "fan on"),
     QT_TRANSLATE_NOOP("history::HistoryLegend", "The fan was on.")},
    {Mark::Threshold, QT_TRANSLATE_NOOP("history::HistoryLegend", "threshold and its dead band"),
     QT_TRANSLATE_NOOP("history::HistoryLegend",
                       "The threshold as it stood then, and below it the degree where the fan "
                       "stays as it is. A threshold text that is no number draws none.")},
    {Mark::Silence,
     QT_TRANSLATE_NOOP("history::HistoryLegend", "controller silent or monitor not running"),
     QT_TRANSLATE_NOOP("history::HistoryLegend",
                       "No report: more than the watchdog's three seconds without one, or the "
                       "monitor not running. No line is drawn across it.")},
};

} // namespace

HistoryLegend::HistoryLegend(QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(fontMetrics().height());
    for (const Entry &entry : entries) {
        auto *item = new QWidget(this);
        item->setToolTip(tr(entry.tip));
        auto *itemRow = new QHBoxLayout(item);
        itemRow->setContentsMargins(0, 0, 0, 0);
        itemRow->setSpacing(fontMetrics().height() / 3);
        itemRow->addWidget(new Swatch(entry.mark, item));
        itemRow->addWidget(new QLabel(tr(entry.words), item));
        row->addWidget(item);
    }
    // The stretch takes the spare width, so the items stay together at the left.
    row->addStretch();
}

} // namespace history
