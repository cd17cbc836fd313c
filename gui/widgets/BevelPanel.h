#pragma once

#include <QColor>
#include <QWidget>

namespace gui {

// A coloured panel with a one-pixel raised bevel. Aligned to the bottom of its parent it
// fills the parent's width inside the parent's bevel and grows upwards from the bottom.
class BevelPanel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(bool alignBottom READ alignBottom WRITE setAlignBottom)

public:
    static constexpr int bevelWidth = 1;

    explicit BevelPanel(QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool alignBottom() const { return m_alignBottom; }
    void setAlignBottom(bool alignBottom);

    // A bottom-aligned panel keeps its bottom edge; any other keeps its top.
    void setHeight(int height);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followParent();

    QColor m_color = QColor(0xF0, 0xF0, 0xF0);
    bool m_alignBottom = false;
};

} // namespace gui
