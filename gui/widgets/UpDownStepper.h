#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace gui {

// Two arrow buttons that step a position between a minimum and a maximum and write it into
// an associated edit. What is typed into the edit is not restricted; its owner, who reads the
// edit's text, tells the stepper the value typed (followValue), and a step starts from there.
class UpDownStepper : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString associate READ associateName WRITE setAssociate)
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(int position READ position WRITE setPosition)
    Q_PROPERTY(bool wrap READ wrap WRITE setWrap)

public:
    explicit UpDownStepper(QWidget *parent = nullptr);

    // The sibling edit of that object name.
    QString associateName() const;
    void setAssociate(const QString &objectName);
    QLineEdit *associate() const { return m_associate; }

    int minimum() const { return m_minimum; }
    void setMinimum(int minimum) { m_minimum = minimum; }
    int maximum() const { return m_maximum; }
    void setMaximum(int maximum) { m_maximum = maximum; }
    int position() const { return m_position; }
    void setPosition(int position);
    bool wrap() const { return m_wrap; }
    void setWrap(bool wrap) { m_wrap = wrap; }

    void stepBy(int steps);
    // The associated edit now holds this value: the next step starts from it (within the
    // limits). The edit's text is left as typed.
    void followValue(int value) { m_position = qBound(m_minimum, value, m_maximum); }

Q_SIGNALS:
    // An arrow (button or key) stepped the position; the edit holds the new value.
    void stepped(int position);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QToolButton *m_up;
    QToolButton *m_down;
    // Not a QPointer: the edit's own destructor still sends events through the filter, when
    // it is no QLineEdit any more; the pointer is only compared there.
    QLineEdit *m_associate = nullptr;
    int m_minimum = 0;
    int m_maximum = 100;
    int m_position = 0;
    bool m_wrap = false;
};

} // namespace gui
