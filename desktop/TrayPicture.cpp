#include "TrayPicture.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace desktop {
namespace {

QColor fillOf(TrayState state)
{
    switch (state) {
    case TrayState::FanOn:
        return QColor(0xe5, 0x20, 0x20);
    case TrayState::Silent:
        return QColor(0x9a, 0x9a, 0x9a);
    case TrayState::Normal:
        break;
    }
    return QColor(Qt::white);
}

// The figure as an outline path centred in a square of side pixels, as large as fits. It is
// measured as digits of its length are, so that a dash or a minus keeps a digit's size and
// place rather than being blown up to fill the square.
QPainterPath figurePath(const QString &figure, qreal side, qreal margin)
{
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    font.setBold(true);
    font.setPixelSize(int(side));
    QPainterPath path;
    path.addText(0, 0, font, figure);
    QPainterPath digits;
    digits.addText(0, 0, font, QString(figure.size(), QLatin1Char('0')));
    const QRectF bounds = digits.boundingRect().united(path.boundingRect());
    const qreal room = side - 2 * margin;
    // Two figures are wider than high: they are drawn taller than the font has them (up to
    // half as tall again) to fill the square, which a small tray needs to be legible.
    const qreal across = std::min(room / bounds.width(), room / bounds.height());
    const qreal up = std::min(room / bounds.height(), 1.5 * across);
    QTransform transform;
    transform.translate(side / 2, side / 2);
    transform.scale(across, up);
    transform.translate(-bounds.center().x(), -bounds.center().y());
    return transform.map(path);
}

} // namespace

QPixmap trayPixmap(const QString &figure, TrayState state, int size, qreal devicePixelRatio)
{
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    // The outline is a tenth of the side, a pixel and a half at least, drawn under the fill so
    // that its outer half frames the figure.
    const qreal outline = std::max(1.5, pixels / 10.0);
    // Half a pixel more, so that the outline's smoothed edge stays inside the square too.
    const QPainterPath path = figurePath(figure, pixels, outline / 2 + 0.5);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(
        path, QPen(QColor(0x10, 0x10, 0x10), outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.fillPath(path, fillOf(state));
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon trayIcon(const QString &figure, TrayState state)
{
    QIcon icon;
    // The picture depends on the pixels alone: 32 serves 16 at scale two, 44 serves 22.
    for (const int pixels : {16, 22, 24, 32, 44, 48, 64})
        icon.addPixmap(trayPixmap(figure, state, pixels, 1.0));
    return icon;
}

} // namespace desktop
