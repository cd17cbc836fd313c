/*
 * Draws a filled, bevelled panel and, when it is bottom-aligned, keeps it on its parent's lower
 * edge. An event filter on the parent catches each resize and leads to followParent, which works
 * out the geometry again from the panel's present height. setHeight changes that height without
 * moving the edge the alignment holds.
 */
#include "BevelPanel.h"

#include <QEvent>
#include <QPainter>

namespace gui {
namespace {

const QColor bevelLight(0xFF, 0xFF, 0xFF);
const QColor bevelShadow(0xA0, 0xA0, 0xA0);

} // namespace

BevelPanel::BevelPanel(QWidget *parent)
    : QWidget(parent)
{
    // paintEvent fills the whole rectangle, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BevelPanel::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void BevelPanel::setAlignBottom(bool alignBottom)
{
    if (alignBottom == m_alignBottom)
        return;
    m_alignBottom = alignBottom;
    if (parentWidget()) {
        if (alignBottom)
            parentWidget()->installEventFilter(this);
        else
            parentWidget()->removeEventFilter(this);
    }
    followParent();
}

void BevelPanel::setHeight(int height)
{
    height = qMax(0, height);
    if (m_alignBottom) {
        // The bottom is taken before the height changes: at y 90 and height 10 it is 100, so a new
        // height of 20 moves y to 80.
        const int bottom = y() + this->height();
        setGeometry(x(), bottom - height, width(), height);
    } else {
        resize(width(), height);
    }
}

void BevelPanel::followParent()
{
    if (!m_alignBottom || !parentWidget())
        return;
    const QRect inside =
        parentWidget()->rect().adjusted(bevelWidth, bevelWidth, -bevelWidth, -bevelWidth);
    const int h = qMin(height(), inside.height());
    // QRect's bottom() is the last row inside, hence the + 1: in a parent 100 high the inside ends
    // at row 98, and a panel 20 high starts at 79.
    setGeometry(inside.left(), inside.bottom() + 1 - h, inside.width(), h);
}

bool BevelPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        followParent();
    return QWidget::eventFilter(watched, event);
}

void BevelPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = rect();
    painter.fillRect(area, m_color);
    if (area.width() < 2 || area.height() < 2)
        return;
    painter.setPen(bevelLight);
    painter.drawLine(area.topLeft(), area.topRight());
    painter.drawLine(area.topLeft(), area.bottomLeft());
    painter.setPen(bevelShadow);
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.topRight(), area.bottomRight());
}

} // namespace gui
