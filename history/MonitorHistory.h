#pragma once

#include "HistoryStore.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <memory>

class TForm1;
class THistoryForm;

namespace attach {
class AttachedRack;
}

namespace history {

class LogLoading;

// The history as the monitor window offers it: the store follows the window's rack from
// the start (with the last 24 hours of the readings log in front, when there is one), and
// the history window opens from a context menu on the window's background, labels, bars
// and lamp, or with Ctrl+H wherever the focus is in it. The menu also holds "About…" (F1).
// Nothing is added that shows in the window itself.
class MonitorHistory : public QObject
{
    Q_OBJECT

public:
    // readingsLog: the log to read the last 24 hours from, empty for none; rack: this rack's
    // name in the log's rack column; titleRack: the name the history window's title gives,
    // empty for none (when no name was given, the one in the log is made up from the device).
    MonitorHistory(TForm1 &form, const QString &readingsLog, const QString &rack,
                   const QString &titleRack = QString(), QObject *parent = nullptr);
    ~MonitorHistory() override;

    HistoryStore &store() { return m_store; }
    const LogLoading *loading() const { return m_loading.get(); }
    // The history window, once it has been opened.
    THistoryForm *window() const { return m_window.get(); }
    QMenu *menu() const { return m_menu; }

    void openWindow();

    // For a rack whose name is known only once the window follows it (attached to a
    // service): the name in the log's rack column and in the title, from now on.
    void nameRack(const QString &rack, const QString &titleRack);
    // Puts the last 24 hours of a readings log in front, once: later calls change nothing.
    void loadReadingsLog(const QString &readingsLog);
    // For a window attached to a service: the rack's name, and its readings log when this
    // user may read it, as the service's hello gives them.
    void followService(attach::AttachedRack &rack);

private:
    TForm1 &m_form;
    QString m_rack;
    QString m_titleRack;
    HistoryStore m_store;
    std::unique_ptr<LogLoading> m_loading;
    std::unique_ptr<THistoryForm> m_window;
    QPointer<QMenu> m_menu;
    QPointer<QAction> m_historyAction;
};

} // namespace history
