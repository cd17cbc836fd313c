#pragma once

#include "TrayPicture.h"
#include "monitor/RackModel.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>

class QAction;
class QWidget;

namespace desktop {

// The rack in the desktop's tray, following a rack model: the temperature as the icon, red
// while the fan is on and grey while the controller is silent or the service gone; the rack,
// both figures, the fan and the threshold as its tooltip; and a menu to show the window, open
// the history and the about box, and quit. Attached to the service, closing the window hides
// it to the tray while a tray shows the icon (a tray that goes, its panel ended, gives the
// window back) and Quit detaches; on a line of its own, closing ends the program as always and
// Quit closes the window the same way.
class RackTray : public QObject
{
    Q_OBJECT

public:
    // How often a window hidden in the tray looks whether the tray is still there.
    static constexpr int trayWatchMs = 2000;

    struct Actions
    {
        std::function<void()> showHistory;
        std::function<void()> showAbout;
    };

    RackTray(monitor::RackModel &rack, QWidget &window, const QString &rackName, Actions actions,
             QObject *parent = nullptr);
    ~RackTray() override;

    void setRackName(const QString &name);
    // Whether a tray shows the icon now; the desktop's, unless a test stands in for it.
    void setTrayAvailable(std::function<bool()> available)
    {
        m_trayAvailable = std::move(available);
    }

    TrayState state() const { return m_state; }
    QString figure() const { return m_figure; }
    QSystemTrayIcon &icon() { return *m_icon; }
    QMenu &menu() { return *m_menu; }
    QAction *showWindowAction() const { return m_showWindow; }
    QAction *historyAction() const { return m_history; }
    QAction *aboutAction() const { return m_about; }
    QAction *quitAction() const { return m_quit; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenu(const Actions &actions);
    void refresh();
    QString toolTip() const;
    void showWindow();
    void quit();

    monitor::RackModel &m_rack;
    QPointer<QWidget> m_window;
    QString m_rackName;
    const std::unique_ptr<QMenu> m_menu; // before the icon, which shows it
    const std::unique_ptr<QSystemTrayIcon> m_icon;
    QAction *m_showWindow = nullptr;
    QAction *m_history = nullptr;
    QAction *m_about = nullptr;
    QAction *m_quit = nullptr;
    std::function<bool()> m_trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
    // While the window is hidden in the tray: a tray that goes (its panel ended) gives it back.
    QTimer m_trayWatch;
    TrayState m_state = TrayState::Silent;
    QString m_figure; // empty until the first picture, which every figure differs from
};

} // namespace desktop
