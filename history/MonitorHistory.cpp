#include "MonitorHistory.h"

#include "HistoryForm.h"
#include "LogLoading.h"
#include "Subscription.h"
#include "attach/AttachedRack.h"
#include "monitor/Solvek.h"
#include "platform/Dispatch.h"

#include <QFile>
#include <QMenu>
#include <unistd.h>

namespace history {

MonitorHistory::MonitorHistory(TForm1 &form, const QString &readingsLog, const QString &rack,
                               const QString &titleRack, QObject *parent)
    : QObject(parent)
    , m_form(form)
    , m_rack(rack)
    , m_titleRack(titleRack)
    , m_menu(new QMenu(&form))
    , m_historyAction(new QAction(tr("History…"), &form))
{
    follow(m_store, form.rack());
    loadReadingsLog(readingsLog);

    // The window's own action, so that Ctrl+H works wherever the focus is in it.
    m_historyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    m_historyAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_historyAction, &QAction::triggered, this, &MonitorHistory::openWindow);
    form.addAction(m_historyAction);

    m_menu->addAction(m_historyAction);
    // F1 is the window's own shortcut already; the menu only names it.
    QAction *about = m_menu->addAction(tr("About…"));
    about->setShortcut(QKeySequence::HelpContents);
    about->setShortcutContext(Qt::WidgetShortcut);
    connect(about, &QAction::triggered, &form,
            [&form] { platform::dispatchEvent([&form] { form.Label11Click(&form); }); });

    // The labels, bars and lamp leave their context menu events to the window; the edit
    // keeps its own menu.
    form.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&form, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &position) { m_menu->popup(m_form.mapToGlobal(position)); });
}

// The menu and the action live in the window, which may outlive this.
MonitorHistory::~MonitorHistory()
{
    delete m_menu.data();
    delete m_historyAction.data();
}

void MonitorHistory::openWindow()
{
    if (!m_window) {
        m_window = std::make_unique<THistoryForm>(m_store, m_rack);
        m_window->setTitleRack(m_titleRack);
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace history

namespace history {

void MonitorHistory::nameRack(const QString &rack, const QString &titleRack)
{
    m_rack = rack;
    m_titleRack = titleRack;
    if (m_window)
        m_window->setTitleRack(titleRack);
}

void MonitorHistory::loadReadingsLog(const QString &readingsLog)
{
    if (m_loading || readingsLog.isEmpty())
        return;
    m_loading = std::make_unique<LogLoading>(m_store, readingsLog, m_rack);
}

void MonitorHistory::followService(attach::AttachedRack &rack)
{
    connect(&rack, &attach::AttachedRack::helloReceived, this, [this, &rack] {
        nameRack(rack.rackName(), rack.rackName());
        // A log this user may not read is the service's business: no line, no history.
        const QString log = rack.readingsLog();
        if (!log.isEmpty() && ::access(QFile::encodeName(log).constData(), R_OK) == 0)
            loadReadingsLog(log);
    });
}

} // namespace history
