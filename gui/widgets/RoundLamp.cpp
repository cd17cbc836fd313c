/*
 * Paints a status circle from one colour and repaints only when that colour changes.
 */
#include "RoundLamp.h"

#include <QPainter>

namespace gui {

RoundLamp::RoundLamp(QWidget *parent)
    : QWidget(parent)
{}

void RoundLamp::setBrushColor(const QColor &color)
{
    if (color == m_brush)
        return;
    m_brush = color;
    update();
}

void RoundLamp::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int diameter = qMin(width(), height());
    // One less than the space, because the pen adds half a pixel all round: 16 pixels hold a
    // circle of 15 and its outline.
    QRectF circle(0, 0, diameter - 1, diameter - 1);
    circle.moveCenter(QRectF(rect()).center());
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(m_brush);
    painter.drawEllipse(circle);
}

} // namespace gui
