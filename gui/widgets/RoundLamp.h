#pragma once

#include <QColor>
#include <QWidget>

namespace gui {

// A circle filled with a brush colour and outlined in black: the largest circle that fits
// the widget, centred in it.
class RoundLamp : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)

public:
    explicit RoundLamp(QWidget *parent = nullptr);

    QColor brushColor() const { return m_brush; }
    void setBrushColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_brush = Qt::white;
};

} // namespace gui
