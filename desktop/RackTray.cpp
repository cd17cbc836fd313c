/*
 * Shows the rack's state as a tray icon with a tooltip and menu, and lets the window hide in the
 * tray. The model's signals lead to refresh(), which works out icon and tooltip afresh from the
 * model. The event filter turns a close from the desktop into hiding and starts a watch on the
 * tray. If the tray goes away meanwhile, the watch brings the window back, as there would be no
 * icon left to open it with.
 */
#include "RackTray.h"

#include <QCloseEvent>
#include <QWidget>

namespace desktop {
namespace {

using monitor::RackModel;

// A missing value gives "--" without a unit. The unit is decoded as UTF-8 for the sake of the
// degree sign.
QString figureOf(const std::optional<int> &value, const char *unit)
{
    return value ? QString::number(*value) + QString::fromUtf8(unit) : QStringLiteral("--");
}

} // namespace

RackTray::RackTray(monitor::RackModel &rack, QWidget &window, const QString &rackName,
                   Actions actions, QObject *parent)
    : QObject(parent)
    , m_rack(rack)
    , m_window(&window)
    , m_rackName(rackName)
    , m_menu(std::make_unique<QMenu>())
    , m_icon(std::make_unique<QSystemTrayIcon>())
{
    buildMenu(actions);
    // The icon does not take ownership of the menu; m_menu keeps it alive.
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other reasons, such as the click that opens the context menu, must not bring the
                // window up.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    showWindow();
            });
    connect(&m_rack, &RackModel::connectedChanged, this, &RackTray::refresh);
    connect(&m_rack, &RackModel::thresholdChanged, this, &RackTray::refresh);
    connect(&m_rack, &RackModel::controllerLost, this, &RackTray::refresh);
    connect(&m_rack, &RackModel::temperatureChanged, this, &RackTray::refresh);
    connect(&m_rack, &RackModel::humidityChanged, this, &RackTray::refresh);
    connect(&m_rack, &RackModel::fanChanged, this, &RackTray::refresh);
    connect(&m_rack, &RackModel::sourceChanged, this, &RackTray::refresh);
    window.installEventFilter(this);
    // Only set up here; the timer runs from hiding the window until showWindow().
    m_trayWatch.setInterval(trayWatchMs);
    connect(&m_trayWatch, &QTimer::timeout, this, [this] {
        if (!m_trayAvailable())
            showWindow();
    });
    // Filled in before it is shown, so that the icon does not appear without a picture.
    refresh();
    m_icon->show();
}

RackTray::~RackTray()
{
    // The window may outlive the tray and must not keep a filter that is gone; if the window went
    // first there is nothing to remove.
    if (m_window)
        m_window->removeEventFilter(this);
}

// Builds the menu. The lambdas copy the actions, so the caller's object need not outlive this
// call, and an action left empty makes its entry do nothing.
void RackTray::buildMenu(const Actions &actions)
{
    m_showWindow = m_menu->addAction(QStringLiteral("Show window"), this, &RackTray::showWindow);
    m_history = m_menu->addAction(QStringLiteral("History…"), this, [actions] {
        if (actions.showHistory)
            actions.showHistory();
    });
    m_about = m_menu->addAction(QStringLiteral("About…"), this, [actions] {
        if (actions.showAbout)
            actions.showAbout();
    });
    m_menu->addSeparator();
    m_quit = m_menu->addAction(QStringLiteral("Quit"), this, &RackTray::quit);
}

void RackTray::setRackName(const QString &name)
{
    m_rackName = name;
    refresh();
}

void RackTray::refresh()
{
    // Silence outranks the fan: a fan last known to be on still gives the silent icon once the
    // controller or the service is gone.
    const bool silent = !m_rack.connected() || m_rack.source() == RackModel::Source::ServiceGone;
    const TrayState state = silent                             ? TrayState::Silent
                            : m_rack.fan() == monitor::Fan::On ? TrayState::FanOn
                                                               : TrayState::Normal;
    // The icon gets the bare number, "27" rather than "27 °C".
    const QString figure = figureOf(m_rack.temperature(), "");
    // Drawn again, and told again, only when it changes, not at every report.
    if (state != m_state || figure != m_figure) {
        m_state = state;
        m_figure = figure;
        m_icon->setIcon(trayIcon(figure, state));
    }
    const QString tip = toolTip();
    // Compared separately, because humidity, threshold or the name can change while the icon stays
    // the same.
    if (tip != m_icon->toolTip())
        m_icon->setToolTip(tip);
}

QString RackTray::toolTip() const
{
    QString fan = QStringLiteral("not decided");
    if (m_rack.fan() == monitor::Fan::On)
        fan = QStringLiteral("on");
    else if (m_rack.fan() == monitor::Fan::Off)
        fan = QStringLiteral("off");
    QString lines = QStringLiteral("Brontal rack - %1\n").arg(m_rackName);
    // Only one reason is given: with the service gone, nothing can be said of the controller.
    if (m_rack.source() == RackModel::Source::ServiceGone)
        lines += QStringLiteral("The service has gone\n");
    else if (!m_rack.connected())
        lines += QStringLiteral("The controller is silent\n");
    // arg() works on this text alone, before it is appended, so a percent sign in the rack name
    // above is not taken for a placeholder.
    lines += QStringLiteral("Temperature %1, humidity %2\nFan %3, threshold %4")
                 .arg(figureOf(m_rack.temperature(), " °C"), figureOf(m_rack.humidity(), " %"), fan,
                      figureOf(m_rack.threshold(), " °C"));
    return lines;
}

// Brings the window back from the menu, a click on the icon or the tray watch. The watch stops
// first, since a visible window no longer depends on the tray.
void RackTray::showWindow()
{
    m_trayWatch.stop();
    if (!m_window)
        return;
    m_window->show();
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->raise();
    m_window->activateWindow();
}

void RackTray::quit()
{
    // Closing the window from here is no close from the desktop: it is never hidden, and it
    // ends the program the way closing always does (the close burst, or the detaching).
    if (m_window)
        m_window->close();
}

// Hides the window instead of closing it when all the conditions hold. On the monitor's own line a
// close goes through as usual, and so it does without a visible icon in an available tray, where a
// hidden window would be out of reach.
bool RackTray::eventFilter(QObject *watched, QEvent *event)
{
    // Only the desktop's close (the close box) hides: Quit, a signal and the controller's
    // silence close the window from inside.
    if (watched == m_window && event->type() == QEvent::Close && event->spontaneous() &&
        m_rack.source() != RackModel::Source::OwnLine && m_icon->isVisible() && m_trayAvailable()) {
        // Ignoring the event tells Qt that the close was refused; returning true below keeps the
        // window's own close handling from running.
        event->ignore();
        m_window->hide();
        // From here on the tray is the only way back to the window, so its presence is checked at
        // each interval.
        m_trayWatch.start();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace desktop
