#include "AutoSizeLabel.h"

#include <QEvent>
#include <QFontMetrics>

namespace gui {

AutoSizeLabel::AutoSizeLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setMargin(0);
    setIndent(0);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void AutoSizeLabel::setRightToLeft(bool rightToLeft)
{
    m_rightToLeft = rightToLeft;
    // A plain-text label aligns by its text's own direction; absolute alignment makes the
    // reading order decide instead, without mirroring the window around it.
    setAlignment((rightToLeft ? Qt::AlignRight | Qt::AlignAbsolute : Qt::AlignLeft) | Qt::AlignTop);
}

QColor AutoSizeLabel::textColor() const
{
    return palette().color(QPalette::WindowText);
}

void AutoSizeLabel::setTextColor(const QColor &color)
{
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, color);
    setPalette(colours);
}

void AutoSizeLabel::setText(const QString &text)
{
    // Every poll sets the status again; the same text needs no new measuring.
    if (text == this->text())
        return;
    QLabel::setText(text);
    fitToText();
}

bool AutoSizeLabel::event(QEvent *event)
{
    const bool handled = QLabel::event(event);
    if (event->type() == QEvent::Polish) {
        m_loaded = true;
        fitToText();
    } else if (event->type() == QEvent::FontChange) {
        fitToText();
    }
    return handled;
}

void AutoSizeLabel::fitToText()
{
    // While the form file is loading, its properties arrive in any order: the designed
    // geometry stays until the label is first polished, with its final font and direction.
    if (!m_loaded)
        return;
    const QFontMetrics metrics(font());
    const QSize fitted(metrics.horizontalAdvance(text()), metrics.height());
    QRect area = geometry();
    if (m_rightToLeft)
        area.setLeft(area.right() + 1 - fitted.width());
    else
        area.setWidth(fitted.width());
    area.setHeight(fitted.height());
    setGeometry(area);
}

} // namespace gui
