#pragma once

#include <QColor>
#include <QLabel>

namespace gui {

// A caption that sizes itself to its text. Read right to left it keeps its right edge and
// grows or shrinks to the left; otherwise it keeps its left edge.
class AutoSizeLabel : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)

public:
    explicit AutoSizeLabel(QWidget *parent = nullptr);

    bool rightToLeft() const { return m_rightToLeft; }
    void setRightToLeft(bool rightToLeft);
    QColor textColor() const;
    void setTextColor(const QColor &color);

    void setText(const QString &text);

protected:
    bool event(QEvent *event) override;

private:
    void fitToText();

    bool m_rightToLeft = false;
    bool m_loaded = false;
};

} // namespace gui
