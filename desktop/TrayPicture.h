#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace desktop {

// What the tray icon shows of the rack: its colour.
enum class TrayState { Normal, FanOn, Silent };

// The figure (the temperature, or "--" before one) drawn to fill a square of size pixels
// (logical; devicePixelRatio more in the pixmap), white, red or grey by state, with a dark
// outline, so that it reads on light and dark panels alike.
QPixmap trayPixmap(const QString &figure, TrayState state, int size, qreal devicePixelRatio);

// The icon at every size a tray asks for, at one and two times, each drawn at its own pixels
// so that none is scaled from another.
QIcon trayIcon(const QString &figure, TrayState state);

} // namespace desktop
