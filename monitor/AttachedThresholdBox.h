#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QLineEdit;

namespace attach {
class AttachedRack;
}
namespace gui {
class UpDownStepper;
}

// The threshold edit and its arrows on a rack the service keeps. The edit shows the
// service's threshold and follows its changes, except while the operator is typing in it.
// For an operator, the text is converted when typing pauses, when the edit loses the focus
// and on Enter, and the integer is asked of the service; the arrows ask at once. A text that
// is no integer is reported once, and a value the service refuses is reported with its reason
// and the edit goes back to the service's value. For a user who may only watch, the edit is
// read-only and the arrows are off.
class AttachedThresholdBox : public QObject
{
    Q_OBJECT

public:
    AttachedThresholdBox(QLineEdit &edit, gui::UpDownStepper &arrows, attach::AttachedRack &rack,
                         QObject *parent = nullptr);

    static constexpr int pauseMs = 500;
    // Why the edit takes no text, for a user who may only watch, and while the service is
    // not there.
    static const QString watchOnlyTip;
    static const QString serviceGoneTip;

private:
    bool typing() const;
    void showRights();
    void showServiceValue();
    void commit();

    QLineEdit &m_edit;
    gui::UpDownStepper &m_arrows;
    attach::AttachedRack &m_rack;
    QTimer m_pause;
    QString m_committed; // the text last converted, or shown from the service
};
