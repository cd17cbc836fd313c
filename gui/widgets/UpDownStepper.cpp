/*
 * Steps a bounded number from two buttons or from the arrow keys of an associated line edit. Both
 * ways lead through stepBy, which picks the new value, lets setPosition store and write it, and
 * then emits stepped; setPosition alone emits nothing. The edit is found by object name among the
 * parent's children, so it must exist before setAssociate is called.
 */
#include "UpDownStepper.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

namespace gui {

UpDownStepper::UpDownStepper(QWidget *parent)
    : QWidget(parent)
    , m_up(new QToolButton(this))
    , m_down(new QToolButton(this))
{
    for (auto *button : {m_up, m_down}) {
        button->setAutoRepeat(true);
        // The keyboard focus stays in the edit while the buttons are clicked.
        button->setFocusPolicy(Qt::NoFocus);
    }
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    connect(m_up, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { stepBy(-1); });
}

QString UpDownStepper::associateName() const
{
    return m_associate ? m_associate->objectName() : QString();
}

void UpDownStepper::setAssociate(const QString &objectName)
{
    if (m_associate) {
        m_associate->removeEventFilter(this);
        disconnect(m_associate, nullptr, this, nullptr);
    }
    m_associate = parentWidget() ? parentWidget()->findChild<QLineEdit *>(objectName) : nullptr;
    if (m_associate) {
        m_associate->installEventFilter(this);
        // Without this a later setPosition would write into an edit that is gone.
        connect(m_associate, &QObject::destroyed, this, [this] { m_associate = nullptr; });
        m_associate->setText(QString::number(m_position));
    }
}

void UpDownStepper::setPosition(int position)
{
    m_position = qBound(m_minimum, position, m_maximum);
    if (m_associate)
        m_associate->setText(QString::number(m_position));
}

void UpDownStepper::stepBy(int steps)
{
    // The sum is made in 64 bits, so a step from near the int limits cannot overflow. With wrap
    // and limits 0 to 100, a step up from 100 gives 0, however large the step.
    const qint64 next = qint64(m_position) + steps;
    if (next > m_maximum)
        setPosition(m_wrap ? m_minimum : m_maximum);
    else if (next < m_minimum)
        setPosition(m_wrap ? m_maximum : m_minimum);
    else
        setPosition(int(next));
    Q_EMIT stepped(m_position);
}

void UpDownStepper::resizeEvent(QResizeEvent *event)
{
    // The lower button takes the odd pixel: a height of 21 gives 10 and 11.
    const int upper = height() / 2;
    m_up->setGeometry(0, 0, width(), upper);
    m_down->setGeometry(0, upper, width(), height() - upper);
    QWidget::resizeEvent(event);
}

bool UpDownStepper::eventFilter(QObject *watched, QEvent *event)
{
    // The arrow keys in the associated edit step as the buttons do, while the buttons may.
    if (watched == m_associate && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            stepBy(key == Qt::Key_Up ? 1 : -1);
            // The key is used up here and does not reach the edit.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace gui
