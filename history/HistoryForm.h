#pragma once

#include "HistoryPlot.h"
#include "ui_HistoryForm.h"

#include <QTimer>

namespace history {
class HistoryStore;
}

// The history window: the plot of the last 10 minutes, hour, 6 hours or 24 hours with a legend
// of its marks, the latest values as they arrive, and the period shown exported as PNG or CSV. It
// listens to the store only while it is shown.
class THistoryForm : public QWidget, public Ui::THistoryForm
{
    Q_OBJECT

public:
    // rack: this rack's name, for the exported rows.
    THistoryForm(history::HistoryStore &store, const QString &rack, QWidget *parent = nullptr);

    // Names the rack in the title after the main window's caption; an empty name leaves the
    // caption alone.
    void setTitleRack(const QString &name);

    static const qint64 spans[4]; // 10 min, 1 h, 6 h, 24 h, in milliseconds

    // The period shown, as a picture of the plot and as rows of the readings log. False,
    // with the reason, when the file cannot be written.
    bool exportPng(const QString &path, QString &error) const;
    bool exportCsv(const QString &path, QString &error) const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void noteRecorded(qint64 ms);
    void showLatest();
    void askAndExport(const QString &kind);

    history::HistoryStore &m_store;
    const QString m_rack;
    QString m_caption; // the title naming no rack, as the form gives it
    QList<QMetaObject::Connection> m_listening;
    QTimer m_latestPaced;         // runs for a second after the latest values were shown
    bool m_latestPending = false; // something new came while it ran
};
