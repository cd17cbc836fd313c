/*
 * Shows the recorded readings in a plot with a line of latest values, and writes the period in
 * view to a file. Showing the window connects it to the store and hiding it disconnects it, so
 * showEvent has to bring the label up to date for what came in between. While it is shown, each
 * recorded reading goes to the plot, which decides itself when to repaint, and to the label
 * through a one-second timer. The export buttons share askAndExport, which asks for a path and
 * reports a failure.
 */
#include "HistoryForm.h"

#include "HistoryStore.h"
#include "ReadingsCsv.h"

#include <QDateTime>
#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>
#include <utility>

using history::Fan;
using history::Kind;

const qint64 THistoryForm::spans[4] = {10 * 60 * 1000, 3600 * 1000, 6 * 3600 * 1000,
                                       24 * 3600 * 1000};

THistoryForm::THistoryForm(history::HistoryStore &store, const QString &rack, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_store(store)
    , m_rack(rack)
{
    setupUi(this);
    m_caption = windowTitle();
    m_latestPaced.setSingleShot(true);
    m_latestPaced.setInterval(1000);
    // Reports at 0, 200 and 700 ms are shown twice: the first at once, the others together when
    // the timer fires at 1000 ms. It then starts again; if nothing is pending when it fires, it
    // stays stopped and the next report is shown at once.
    connect(&m_latestPaced, &QTimer::timeout, this, [this] {
        if (std::exchange(m_latestPending, false)) {
            showLatest();
            m_latestPaced.start();
        }
    });
    // The plot keeps the pointer to the samples and the clock keeps a reference to the store, so
    // the store must outlive this window.
    plot->setSource(&store.samples(), [&store] { return store.now(); });
    plot->setSpan(spans[1]);

    QPushButton *const buttons[] = {span10Minutes, span1Hour, span6Hours, span24Hours};
    for (int i = 0; i < 4; ++i) {
        connect(buttons[i], &QPushButton::clicked, this, [this, i] { plot->setSpan(spans[i]); });
    }
    connect(plot, &history::HistoryPlot::hovered, this, [this](const QString &text) {
        hoverLabel->setText(text.isEmpty() ? tr("Point at the plot for the time and values there.")
                                           : text);
    });
    connect(exportPngButton, &QPushButton::clicked, this,
            [this] { askAndExport(QStringLiteral("png")); });
    connect(exportCsvButton, &QPushButton::clicked, this,
            [this] { askAndExport(QStringLiteral("csv")); });
}

void THistoryForm::setTitleRack(const QString &name)
{
    setWindowTitle(name.isEmpty() ? m_caption : tr("%1 - %2").arg(m_caption, name));
}

void THistoryForm::showEvent(QShowEvent *event)
{
    // A show event can come more than once without a hide between, as when the window is restored
    // from its icon; a second set of connections would handle each reading twice.
    if (m_listening.isEmpty()) {
        m_listening << connect(&m_store, &history::HistoryStore::recorded, this,
                               &THistoryForm::noteRecorded);
        m_listening << connect(&m_store, &history::HistoryStore::olderAdopted, plot,
                               qOverload<>(&QWidget::update));
    }
    showLatest();
    QWidget::showEvent(event);
}

void THistoryForm::hideEvent(QHideEvent *event)
{
    for (const auto &connection : std::as_const(m_listening))
        disconnect(connection);
    m_listening.clear();
    m_latestPaced.stop();
    // A value still waiting is dropped, as the next showEvent reads the latest ones anyway.
    m_latestPending = false;
    QWidget::hideEvent(event);
}

// The latest values at once, and then at most once a second: the controller may report
// many times a second, and a window left open all day should cost next to nothing.
void THistoryForm::noteRecorded(qint64 ms)
{
    plot->noteRecorded(ms);
    if (m_latestPaced.isActive()) {
        // Only the fact is kept, not the value: showLatest reads the store when the timer fires,
        // so the newest reading wins.
        m_latestPending = true;
        return;
    }
    showLatest();
    m_latestPaced.start();
}

void THistoryForm::showLatest()
{
    const history::Samples &samples = m_store.samples();
    const qint64 now = m_store.now();
    // This comes first because the silent case below takes the last run, which an empty list does
    // not have.
    if (samples.runs().empty()) {
        latestLabel->setText(tr("no readings yet"));
        return;
    }
    if (samples.silentAt(now)) {
        const QString since = QDateTime::fromMSecsSinceEpoch(samples.runs().back().endMs)
                                  .toLocalTime()
                                  .toString(QStringLiteral("HH:mm:ss"));
        latestLabel->setText(tr("controller silent since %1").arg(since));
        return;
    }
    const auto value = [&](Kind kind, const QString &unit) {
        // A kind with no latest value shows a dash, so the other kind can still be read.
        const auto latest = samples.latestValue(kind);
        return latest ? QString::number(*latest) + unit : QStringLiteral("–");
    };
    const Fan fan = samples.fanAt(now);
    const QString fanText = fan == Fan::On    ? tr("fan on")
                            : fan == Fan::Off ? tr("fan off")
                                              : tr("no fan decision");
    const history::ThresholdStep *threshold = samples.thresholdAt(now);
    latestLabel->setText(QStringLiteral("%1   %2   %3   %4")
                             .arg(value(Kind::Temperature, QStringLiteral(" °C")),
                                  value(Kind::Humidity, QStringLiteral(" %")), fanText,
                                  threshold ? tr("threshold %1").arg(threshold->text) : QString()));
}

bool THistoryForm::exportPng(const QString &path, QString &error) const
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place at commit. The order of the
    // conditions matters: a failed open or save never reaches the commit, and an existing file of
    // that name stays as it was.
    if (!file.open(QIODevice::WriteOnly) || !plot->grab().save(&file, "PNG") || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

bool THistoryForm::exportCsv(const QString &path, QString &error) const
{
    // Up to now, the readings of this very millisecond included.
    const QByteArray csv =
        history::readingsCsv(m_store.samples(), plot->viewStart(), plot->viewEnd() + 1, m_rack);
    QSaveFile file(path);
    // A short write counts as a failure too, so a cut-off table never replaces the file.
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

void THistoryForm::askAndExport(const QString &kind)
{
    const QString suggested =
        QStringLiteral("rack-history-%1.%2")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")), kind);
    const QString filter =
        kind == QLatin1String("png") ? tr("PNG image (*.png)") : tr("CSV file (*.csv)");
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Export the period shown"), suggested, filter);
    // The dialog gives an empty path when it is cancelled, which is no error.
    if (path.isEmpty())
        return;
    QString error;
    const bool written =
        kind == QLatin1String("png") ? exportPng(path, error) : exportCsv(path, error);
    if (!written)
        QMessageBox::warning(this, windowTitle(), tr("Cannot write %1: %2").arg(path, error));
}
