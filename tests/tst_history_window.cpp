/*
 * Checks the history plot pixel by pixel, then the window around it with its buttons, label,
 * exports and legend. The plot tests fill a set of samples with readings at chosen seconds, paint
 * the plot into an image and look for exact colours at computed rows and columns. This works
 * because init fixes both the clock and the size of the plot area: second s after noon falls in
 * column left + s, and value v in row top + 2 * (100 - v). The window tests use a store of their
 * own, with a clock that the test supplies.
 */
#include "history/HistoryForm.h"
#include "history/HistoryStore.h"
#include "history/ReadingsLogReader.h"

#include <QLabel>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

using history::Fan;
using history::HistoryPlot;
using history::Kind;
using history::Samples;

namespace {

// A fixed instant in UTC, so the pictures depend neither on when nor in which time zone the tests
// run.
const qint64 noon = QDateTime(QDate(2026, 12, 22), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
const qint64 tenMinutes = 600 * 1000;

// The plot area these tests use: 600 columns, one for each second of ten minutes, and 201
// rows, two for each unit of the axes.
const QSize areaSize(600, 201);

// Counts the paintings of a widget.
class PaintCounter : public QObject
{
public:
    // The counter only watches the widget through an event filter and does not own it.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // False passes the event on, so the widget still paints and behaves as it would without
        // the counter.
        return false;
    }
};

// The columns of a row (or the rows of a column) of an image holding a colour.
QList<int> pixelsOf(const QImage &image, const QColor &colour, int row, int fromColumn,
                    int toColumn)
{
    QList<int> columns;
    // Both ends are included, which suits QRect: right() is left + width - 1, so a 600-column area
    // gives exactly 600 pixels to look at.
    for (int x = fromColumn; x <= toColumn; ++x) {
        if (image.pixelColor(x, row) == colour)
            columns.append(x);
    }
    return columns;
}

QList<int> rowsOf(const QImage &image, const QColor &colour, int column, const QRect &area)
{
    QList<int> rows;
    // bottom() is the last row inside the area: 201 rows take the values from 100 at the top down
    // to 0.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        if (image.pixelColor(column, y) == colour)
            rows.append(y);
    }
    return rows;
}

} // namespace

class TestHistoryWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void aStepLandsOnItsRows();
    void aSilenceLeavesAGap();
    void fanOnIsShaded();
    void theThresholdMovesWhereItChanged();
    void decimationLightsTheSamePixelsAsEverySample();
    void beforeTheFirstRunIsGrey_data();
    void beforeTheFirstRunIsGrey();
    void hoverFollowsThePlot_data();
    void hoverFollowsThePlot();
    void repaintsOnlyWhenVisibleAndSomethingNewIsInView();
    void windowButtonsLatestValuesAndExports();
    void theLegendNamesEachMark_data();
    void theLegendNamesEachMark();

private:
    // Ten minutes up to now (noon + 10 min), one column a second.
    QImage paint();
    // One reading of each kind a second from..to (seconds after noon), temperature given.
    void fill(int from, int to, const std::function<int(int)> &temperature, int humidity = 40);

    // The plot keeps a pointer to these samples, so they are declared first and destroyed last.
    Samples samples;
    std::unique_ptr<HistoryPlot> plot;
};

void TestHistoryWindow::init()
{
    samples = Samples();
    plot = std::make_unique<HistoryPlot>();
    // The clock stands still at the end of the ten minutes, so the view runs from noon to noon +
    // 600 s however long a test takes.
    plot->setSource(&samples, [] { return noon + tenMinutes; });
    plot->setSpan(tenMinutes);
    // The margins around the plot area stay as they are: size the widget so the area fits.
    plot->resize(areaSize + plot->size() - plot->plotArea().size());
    // Every computed row and column below rests on this size, so a layout that does not give it
    // must fail here.
    QCOMPARE(plot->plotArea().size(), areaSize);
}

void TestHistoryWindow::cleanup()
{
    plot.reset();
}

QImage TestHistoryWindow::paint()
{
    // grab() renders the widget even while it is hidden. The fixed format without alpha lets
    // pixels be compared with the plot's colours exactly.
    return plot->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void TestHistoryWindow::fill(int from, int to, const std::function<int(int)> &temperature,
                             int humidity)
{
    // The end is left out: fill(0, 200) gives readings for seconds 0 to 199, and second 200 has
    // none unless a later call adds it.
    for (int second = from; second < to; ++second) {
        // Both readings of a second lie inside that second, at 100 and 600 ms, so they fall in the
        // same column.
        samples.addValue(Kind::Temperature, noon + second * 1000 + 100, temperature(second));
        samples.addValue(Kind::Humidity, noon + second * 1000 + 600, humidity);
    }
}

void TestHistoryWindow::aStepLandsOnItsRows()
{
    // Readings 0 to 299 are 20 and the rest 70, so the step lies between columns 299 and 300.
    fill(0, 600, [](int second) { return second < 300 ? 20 : 70; });
    const QImage image = paint();
    const QRect area = plot->plotArea();
    const int left = area.left();
    const QColor red = HistoryPlot::temperatureColour;

    // 20 lies 80 units below the top, two rows a unit; 70 lies 30 units below.
    QCOMPARE(plot->rowOf(20), area.top() + 160);
    QCOMPARE(plot->rowOf(70), area.top() + 60);
    QCOMPARE(rowsOf(image, red, left + 100, area), QList<int>{area.top() + 160});
    QCOMPARE(rowsOf(image, red, left + 450, area), QList<int>{area.top() + 60});
    // The step itself: one line from the last 20 to the first 70, nothing else lit.
    QList<int> rising;
    for (int y = area.top() + 60; y <= area.top() + 160; ++y) {
        // The rise may be drawn in either of the two columns or be shared between them, so a row
        // counts if one of them is lit.
        if (image.pixelColor(left + 299, y) == red || image.pixelColor(left + 300, y) == red)
            rising.append(y);
    }
    // Rows 60 to 160 below the top, both ends included, make 101: the line has no hole.
    QCOMPARE(rising.size(), 101);
    // Humidity 40 on the right axis, under the temperature where they cross.
    QCOMPARE(rowsOf(image, HistoryPlot::humidityColour, left + 100, area),
             QList<int>{area.top() + 120});
}

void TestHistoryWindow::aSilenceLeavesAGap()
{
    fill(0, 200, [](int) { return 30; });
    // Seconds 200 to 259 have no reading, which should leave exactly those 60 columns without a
    // line.
    fill(260, 600, [](int) { return 50; });
    const QImage image = paint();
    const QRect area = plot->plotArea();
    const int left = area.left();

    for (int x = left + 200; x < left + 260; ++x) {
        QVERIFY2(rowsOf(image, HistoryPlot::temperatureColour, x, area).isEmpty(),
                 qPrintable(QString::number(x - left)));
        QVERIFY(rowsOf(image, HistoryPlot::humidityColour, x, area).isEmpty());
    }
    // Ten rows below the top is value 95, above every line drawn here, so only the background can
    // show.
    QCOMPARE(image.pixelColor(left + 230, area.top() + 10), HistoryPlot::silenceColour);
    // The last reading before the gap and the first after it keep their own columns, 199 and 260:
    // 30 lies 140 rows down and 50 lies 100.
    QCOMPARE(rowsOf(image, HistoryPlot::temperatureColour, left + 199, area),
             QList<int>{area.top() + 140});
    QCOMPARE(rowsOf(image, HistoryPlot::temperatureColour, left + 260, area),
             QList<int>{area.top() + 100});
    // Where the controller is not silent, the background is plain.
    QCOMPARE(image.pixelColor(left + 100, area.top() + 10), QColor(Qt::white));
}

void TestHistoryWindow::fanOnIsShaded()
{
    // Fan changes and readings are added in order of time, each change just before the readings it
    // applies to.
    samples.setFan(noon, Fan::Off);
    fill(0, 100, [](int) { return 40; });
    samples.setFan(noon + 100 * 1000, Fan::On);
    fill(100, 200, [](int) { return 40; });
    samples.setFan(noon + 200 * 1000, Fan::Off);
    fill(200, 600, [](int) { return 40; });
    const QImage image = paint();
    const QRect area = plot->plotArea();
    // This row stands for value 90, well clear of the lines at 40, so the shading can be counted
    // without interruption.
    const int row = area.top() + 20;

    // The fan is on from second 100 up to 200, which gives columns 100 to 199. The four checks
    // after this one pin down both edges.
    QCOMPARE(pixelsOf(image, HistoryPlot::fanOnColour, row, area.left(), area.right()).size(), 100);
    QCOMPARE(image.pixelColor(area.left() + 100, row), HistoryPlot::fanOnColour);
    QCOMPARE(image.pixelColor(area.left() + 199, row), HistoryPlot::fanOnColour);
    QCOMPARE(image.pixelColor(area.left() + 200, row), QColor(Qt::white));
    QCOMPARE(image.pixelColor(area.left() + 99, row), QColor(Qt::white));
    // Under the line the shading goes on: the temperature is drawn over it.
    QCOMPARE(image.pixelColor(area.left() + 150, plot->rowOf(40)), HistoryPlot::temperatureColour);
}

void TestHistoryWindow::theThresholdMovesWhereItChanged()
{
    samples.setThreshold(noon, QStringLiteral("60"));
    fill(0, 300, [](int) { return 25; });
    samples.setThreshold(noon + 300 * 1000, QStringLiteral("30"));
    fill(300, 400, [](int) { return 25; });
    samples.setThreshold(noon + 400 * 1000, QStringLiteral("abc")); // no threshold to draw
    fill(400, 600, [](int) { return 25; });
    const QImage image = paint();
    const QRect area = plot->plotArea();
    const QColor dash = HistoryPlot::thresholdColour;

    // Dashes are looked for in the row of each threshold over the whole width, so a dash outside
    // its own stretch of time shows up as well.
    const QList<int> at60 = pixelsOf(image, dash, plot->rowOf(60), area.left(), area.right());
    const QList<int> at30 = pixelsOf(image, dash, plot->rowOf(30), area.left(), area.right());
    QVERIFY(at60.size() > 100 && at60.size() < 300); // dashed, not solid
    QVERIFY(at60.front() < area.left() + 10);
    QVERIFY(at60.back() < area.left() + 300);
    // The threshold of 30 holds from second 300 up to 400, so its dashes must stay within those
    // columns.
    QVERIFY(at30.front() >= area.left() + 300 && at30.back() < area.left() + 400);
    // The dead band: the rows between the threshold and one below it.
    QCOMPARE(image.pixelColor(area.left() + 150, plot->rowOf(59)), HistoryPlot::deadBandColour);
    // With two rows to a unit, threshold 60 lies 80 rows down and 59 lies 82. The band fills rows
    // 81 and 82, so both are checked, and 58 at row 84 is plain again.
    QCOMPARE(image.pixelColor(area.left() + 150, plot->rowOf(60) + 1), HistoryPlot::deadBandColour);
    QCOMPARE(image.pixelColor(area.left() + 150, plot->rowOf(58)), QColor(Qt::white));
    QCOMPARE(image.pixelColor(area.left() + 350, plot->rowOf(29)), HistoryPlot::deadBandColour);
    // By column 350 the threshold is 30, so nothing of the band below 60 may remain.
    QCOMPARE(image.pixelColor(area.left() + 350, plot->rowOf(59)), QColor(Qt::white));
    for (int x = area.left() + 400; x <= area.right(); ++x) {
        QVERIFY(rowsOf(image, dash, x, area).isEmpty());
        QVERIFY(rowsOf(image, HistoryPlot::deadBandColour, x, area).isEmpty());
    }
}

void TestHistoryWindow::decimationLightsTheSamePixelsAsEverySample()
{
    // A day of a temperature a second, random-walking, with silences of 10 s to 10 min, in
    // the 24-hour view: 144 samples to each of the 600 columns.
    QRandomGenerator random(20);
    const qint64 day = 24 * 3600 * 1000;
    const qint64 end = noon + tenMinutes;
    int value = 50;
    std::vector<std::pair<qint64, int>> points; // every sample; -1 marks a silence
    for (qint64 ms = end - day; ms < end; ms += 1000) {
        // One step in 5000 starts a silence, about 17 in the 86400 steps of a day. The jump and
        // the loop's own second put the readings on either side at least 12 s apart.
        if (random.bounded(5000) == 0) {
            ms += 10000 + random.bounded(600) * 1000;
            points.emplace_back(ms, -1);
            continue;
        }
        // Each step moves by -3 to 3 and is held within 1 to 99, so the line never leaves the
        // axes.
        value = qBound(1, value + int(random.bounded(7)) - 3, 99);
        samples.addValue(Kind::Temperature, ms, value);
        points.emplace_back(ms, value);
    }
    plot->setSpan(day);
    const QImage decimated = paint();
    const QRect area = plot->plotArea();

    // The reference picture: every sample joined to the one before by a plain line, on the same
    // area and with the plot's own mapping to rows and columns.
    QImage plain(decimated.size(), QImage::Format_RGB32);
    plain.fill(Qt::white);
    {
        QPainter painter(&plain);
        painter.setClipRect(area);
        // A pen of width 0 is cosmetic in Qt: one pixel wide whatever the scale.
        painter.setPen(QPen(HistoryPlot::temperatureColour, 0));
        QPoint previous;
        bool connected = false;
        for (const auto &[ms, sample] : points) {
            if (sample < 0) {
                // The next sample must not be joined across the silence.
                connected = false;
                continue;
            }
            if (ms < end - day)
                continue;
            const QPoint point(plot->columnOf(ms / 1000 * 1000), plot->rowOf(sample));
            // The first sample after a silence has nothing to be joined to, so it is drawn as a
            // point, or a lone sample would leave no mark.
            if (connected)
                painter.drawLine(previous, point);
            else
                painter.drawPoint(point);
            previous = point;
            connected = true;
        }
    }

    int lit = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Only the temperature's colour is compared, so the grey of silences, present in the
            // plot's picture alone, makes no difference.
            const bool inPlain = plain.pixelColor(x, y) == HistoryPlot::temperatureColour;
            const bool inDecimated = decimated.pixelColor(x, y) == HistoryPlot::temperatureColour;
            if (inPlain != inDecimated)
                QFAIL(qPrintable(QStringLiteral("pixel %1, %2: %3 in the plain rendering")
                                     .arg(x)
                                     .arg(y)
                                     .arg(inPlain ? "lit" : "dark")));
            lit += inPlain;
        }
    }
    // Two empty pictures would agree as well; this makes sure that there was a line to compare.
    QVERIFY(lit > 5000);
}

void TestHistoryWindow::beforeTheFirstRunIsGrey_data()
{
    QTest::addColumn<int>("firstSecond"); // of the first reading, -1 for none
    QTest::newRow("nothing recorded yet") << -1;
    QTest::newRow("first reading at 100 s") << 100;
}

void TestHistoryWindow::beforeTheFirstRunIsGrey()
{
    QFETCH(int, firstSecond);
    // For -1 nothing is added and the samples stay empty, which must be drawn as well.
    if (firstSecond >= 0)
        fill(firstSecond, 600, [](int) { return 30; });
    const QImage image = paint();
    const QRect area = plot->plotArea();
    const int row = area.top() + 10;
    // A first reading at second 100 leaves columns 0 to 99 grey, 100 in all; without readings all
    // 600 are.
    const int greyUntil = firstSecond >= 0 ? firstSecond : 600;

    QCOMPARE(pixelsOf(image, HistoryPlot::silenceColour, row, area.left(), area.right()).size(),
             greyUntil);
    QCOMPARE(image.pixelColor(area.left(), row), HistoryPlot::silenceColour);
    QCOMPARE(image.pixelColor(area.left() + greyUntil - 1, row), HistoryPlot::silenceColour);
    if (firstSecond >= 0) {
        QCOMPARE(image.pixelColor(area.left() + firstSecond, row), QColor(Qt::white));
        // The line begins in the very column of the first reading, right where the grey ends.
        QCOMPARE(rowsOf(image, HistoryPlot::temperatureColour, area.left() + firstSecond, area),
                 QList<int>{plot->rowOf(30)});
    }
}

void TestHistoryWindow::hoverFollowsThePlot_data()
{
    QTest::addColumn<int>("second"); // after noon, where the mouse points
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("notShown");
    // The rows follow the data set up in the test: readings from second 100 up to 300, a
    // temperature of 20 that becomes 35 at 200, and a threshold of 60 replaced by a text at 260.
    QTest::newRow("both values, the fan and the threshold")
        << 250 << QStringList{"35 °C", "41 %", "fan off", "threshold 60"} << QStringList{"silent"};
    QTest::newRow("a threshold text without a value")
        << 280 << QStringList{"35 °C", "no threshold"}
        << QStringList{"threshold 60", "threshold abc"};
    // After the last reading, and once the watchdog's time has passed.
    QTest::newRow("silent after the last reading")
        << 400 << QStringList{"controller silent"} << QStringList{"°C"};
    QTest::newRow("before the first run")
        << 50 << QStringList{"controller silent"} << QStringList{"°C", "threshold"};
}

void TestHistoryWindow::hoverFollowsThePlot()
{
    QFETCH(int, second);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, notShown);
    // Fan and threshold are known 100 s before the first reading, so the row at second 50 shows
    // that they are not reported while nothing has been heard.
    samples.setFan(noon, Fan::Off);
    samples.setThreshold(noon, QStringLiteral("60"));
    const auto temperature = [](int s) { return s < 200 ? 20 : 35; };
    fill(100, 260, temperature, 41);
    samples.setThreshold(noon + 260 * 1000, QStringLiteral("abc"));
    fill(260, 300, temperature, 41);
    plot->show();
    QVERIFY(QTest::qWaitForWindowExposed(plot.get()));
    // The spy must be listening before the mouse moves, or the signal would be missed.
    QSignalSpy hovered(plot.get(), &HistoryPlot::hovered);

    const QRect area = plot->plotArea();
    // One column stands for one second, so the column offset is the second itself.
    QTest::mouseMove(plot.get(), QPoint(area.left() + second, area.center().y()));
    QTRY_VERIFY(!hovered.isEmpty());
    // Several moves may arrive, so the last text is taken.
    const QString text = hovered.last().at(0).toString();
    // The time under the mouse is expected in local time, so it is worked out here in the zone the
    // test runs in.
    shown << QDateTime::fromMSecsSinceEpoch(noon + second * 1000)
                 .toLocalTime()
                 .toString(QStringLiteral("HH:mm:ss"));
    for (const QString &part : std::as_const(shown))
        QVERIFY2(text.contains(part), qPrintable(text + QStringLiteral(" lacks ") + part));
    for (const QString &part : std::as_const(notShown))
        QVERIFY2(!text.contains(part), qPrintable(text + QStringLiteral(" holds ") + part));
}

void TestHistoryWindow::repaintsOnlyWhenVisibleAndSomethingNewIsInView()
{
    // The view's clock stands still here, so only new samples call for a painting; in ten
    // minutes on 600 columns they are painted within a second.
    PaintCounter paints(plot.get());
    plot->noteRecorded(noon + 500 * 1000);
    // Longer than the second within which a painting would come, so a count of zero means that
    // none was due.
    QTest::qWait(1500);
    QCOMPARE(paints.count, 0); // hidden: nothing at all

    plot->show();
    QVERIFY(QTest::qWaitForWindowExposed(plot.get()));
    QTRY_VERIFY(paints.count > 0);
    QTest::qWait(100);
    // Showing a window may paint it more than once, so the count is taken after a short rest and
    // later checks are relative to it.
    const int shown = paints.count;
    plot->noteRecorded(noon - 3600 * 1000); // out of view
    QTest::qWait(1500);
    QCOMPARE(paints.count, shown);
    // Two notes close together must be served by a single painting.
    plot->noteRecorded(noon + 500 * 1000);
    plot->noteRecorded(noon + 501 * 1000);
    QTRY_COMPARE(paints.count, shown + 1);
    // Waits past another second to catch a late painting for the second note.
    QTest::qWait(1500);
    QCOMPARE(paints.count, shown + 1);
}

void TestHistoryWindow::windowButtonsLatestValuesAndExports()
{
    // The store reads this variable through its clock, so the test moves time by adding to it.
    qint64 now = noon;
    history::HistoryStore store([&now] { return now; });
    THistoryForm form(store, QStringLiteral("rack1"));
    // spans and the buttons below share one order, so index 1, the one-hour view, is the span at
    // start.
    QCOMPARE(form.plot->span(), THistoryForm::spans[1]);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    store.recordThreshold(QStringLiteral("60"));
    store.recordFan(Fan::Off);
    for (int i = 0; i < 30; ++i) {
        now += 1000;
        // Temperatures alternate between 25 and 26; the last round, i = 29, gives the 26 that the
        // label must show.
        store.recordValue(Kind::Temperature, 25 + i % 2);
        store.recordValue(Kind::Humidity, 43);
    }
    // The first at once, the rest within a second.
    QTRY_COMPARE(form.latestLabel->text(), QStringLiteral("26 °C   43 %   fan off   threshold 60"));

    QPushButton *const buttons[] = {form.span10Minutes, form.span1Hour, form.span6Hours,
                                    form.span24Hours};
    // Starting from index 1, this order makes every click a real change of span, the last one
    // included.
    for (int i : {3, 0, 2, 1}) {
        QTest::mouseClick(buttons[i], Qt::LeftButton);
        QCOMPARE(form.plot->span(), THistoryForm::spans[i]);
        QVERIFY(buttons[i]->isChecked());
    }
    // The 30 seconds of readings fit into ten minutes, so the exports below have all of them in
    // view.
    QTest::mouseClick(form.span10Minutes, Qt::LeftButton);

    QTemporaryDir dir;
    QString error;
    const QString png = dir.filePath(QStringLiteral("history.png"));
    QVERIFY2(form.exportPng(png, error), qPrintable(error));
    const QImage picture(png);
    QCOMPARE(picture.size(), form.plot->size());
    const QString csv = dir.filePath(QStringLiteral("history.csv"));
    QVERIFY2(form.exportCsv(csv, error), qPrintable(error));
    // The export is read back with the reader of the readings log, so both must agree on the
    // format. The extra millisecond keeps the last readings, stamped exactly now, inside the
    // range.
    const auto loaded =
        history::readReadingsLog({csv, QStringLiteral("rack1"), now - 3600000, now + 1});
    QCOMPARE(int(loaded.unreadable), 0);
    // Thirty rounds of two readings each.
    QCOMPARE(int(loaded.rows), 60);
    // The folder does not exist, so the export has to fail and say why in error.
    QVERIFY(!form.exportCsv(dir.filePath(QStringLiteral("missing/history.csv")), error));
    QVERIFY(!error.isEmpty());

    // Hidden, the window no longer follows the store.
    form.hide();
    now += 1000;
    store.recordValue(Kind::Temperature, 70);
    QCOMPARE(form.latestLabel->text(), QStringLiteral("26 °C   43 %   fan off   threshold 60"));
    form.show();
    // Checked without waiting: showing the window brings the label up to date at once with what
    // was recorded while it was hidden.
    QCOMPARE(form.latestLabel->text(), QStringLiteral("70 °C   43 %   fan off   threshold 60"));
    now += 10000;
    // A sign of life without a value, followed 4 s later by the silence; the label then gives the
    // silence in place of the values.
    store.recordLife();
    now += 4000;
    store.recordSilence();
    QTRY_VERIFY(form.latestLabel->text().startsWith(QStringLiteral("controller silent since")));
}

void TestHistoryWindow::theLegendNamesEachMark_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QList<QColor>>("colours");
    QTest::newRow("temperature") << QStringList{"temperature", "°C"}
                                 << QList<QColor>{HistoryPlot::temperatureColour};
    QTest::newRow("humidity") << QStringList{"humidity", "%"}
                              << QList<QColor>{HistoryPlot::humidityColour};
    QTest::newRow("fan on") << QStringList{"fan on"} << QList<QColor>{HistoryPlot::fanOnColour};
    QTest::newRow("threshold and dead band")
        << QStringList{"threshold", "dead band"}
        << QList<QColor>{HistoryPlot::thresholdColour, HistoryPlot::deadBandColour};
    QTest::newRow("controller silent")
        << QStringList{"controller silent", "monitor"} << QList<QColor>{HistoryPlot::silenceColour};
}

// Each entry of the legend is a sample of the mark, as the plot draws it, beside its words,
// all of it in view at the window's size.
void TestHistoryWindow::theLegendNamesEachMark()
{
    QFETCH(QStringList, words);
    QFETCH(QList<QColor>, colours);
    // The store stays empty: the legend has to be complete without any reading.
    history::HistoryStore store([] { return noon; });
    THistoryForm form(store, QStringLiteral("rack1"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *legend = form.findChild<QWidget *>(QStringLiteral("legend"));
    QVERIFY(legend);
    QVERIFY(legend->isVisible());

    QLabel *label = nullptr;
    for (QLabel *candidate : legend->findChildren<QLabel *>()) {
        // All the words must be in the same label, so an entry that holds only some of them does
        // not pass for the mark.
        if (std::all_of(words.begin(), words.end(),
                        [&](const QString &word) { return candidate->text().contains(word); }))
            label = candidate;
    }
    QVERIFY2(label, qPrintable(words.join(QLatin1Char(' '))));
    QVERIFY(label->isVisible());
    // A label narrower than its size hint would cut off its words.
    QVERIFY(label->width() >= label->sizeHint().width());
    QWidget *entry = label->parentWidget();
    // The entry must be a widget of its own. If it were the whole legend, the picture below would
    // hold the colours of every mark and prove nothing about this one.
    QVERIFY(entry != legend);
    // The entry's place is converted to the form's coordinates, since its own position is relative
    // to its parent.
    const QRect inForm(entry->mapTo(&form, QPoint(0, 0)), entry->size());
    QVERIFY2(form.rect().contains(inForm), qPrintable(words.front()));

    const QImage image = entry->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const QColor &colour : colours) {
        int lit = 0;
        for (int y = 0; y < image.height(); ++y)
            lit += int(pixelsOf(image, colour, y, 0, image.width() - 1).size());
        // At least eight pixels of the exact colour are required, so a sample may have any shape
        // but a stray pixel is not enough.
        QVERIFY2(lit >= 8, qPrintable(colour.name()));
    }
}

// Supplies main with the application object and runs each private slot as a test, once for each
// data row where there are any.
QTEST_MAIN(TestHistoryWindow)

#include "tst_history_window.moc"
