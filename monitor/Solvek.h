#pragma once

#include "gui/Form.h"
#include "monitor/RackModel.h"
#include "monitor/RackMonitor.h"
#include "ui_Solvek.h"

#include <memory>

// The monitor window: a view of a rack model. "start" starts it; the figures, bars, lamp and
// status follow the model's signals; closing the window ends the model. On a line of its own
// (the monitor core), the threshold edit's text goes to the model as it changes, the end is the
// close burst, and the controller's silence closes the window. Attached to a service's rack,
// the caption names the rack, the threshold edit follows the service's (see
// AttachedThresholdBox), and the end only detaches.
class TForm1 : public gui::Form, public Ui::TForm1
{
    Q_OBJECT

public:
    // The window on a line of its own.
    explicit TForm1(QWidget *parent = nullptr);
    // The window on a rack kept elsewhere: no monitor core, and none of its parts below.
    explicit TForm1(std::unique_ptr<monitor::RackModel> rack, QWidget *parent = nullptr);
    ~TForm1() override;

    static const QString connectedText;
    static const QString notConnectedText;
    // Said after "busy" when the window's device is held by another program.
    static const QString heldAdvice;

    // The monitor core that keeps the window's own line; only on a line of its own.
    monitor::RackMonitor &core() { return *m_core; }
    bool ownsLine() const { return m_core != nullptr; }
    // The rack the window shows.
    monitor::RackModel &rack() { return *m_rack; }

private:
    monitor::Roles windowRoles();
    void setUpWindow();

    const std::unique_ptr<monitor::RackMonitor> m_core; // first: the names below are its parts
    const std::unique_ptr<monitor::RackModel> m_rack;
    QString m_caption; // the caption naming no rack, as the form gives it

public:
    // The core's components under the names of the window's design, to be read, not driven;
    // null when the window is attached.
    const platform::TTimer *const Timer2; // fan-on command, every 50 ms
    const platform::TTimer *const Timer3; // fan-off command, every 50 ms
    const platform::TTimer *const Timer7; // poll, every 200 ms
    const platform::TTimer *const Timer1; // connection watchdog, 3000 ms
    const TQCCom32 *const QCCom321;

    // A threshold set from outside (Home Assistant) becomes the edit's text, so that the edit,
    // the fan and every output agree; refused (false) while the operator is typing in it.
    bool takeThreshold(int value);

    // The window's events, each handed to the model.
    void FormActivate(QObject *sender);
    void Button4Click(QObject *sender);
    void FormClose(QObject *sender);
    void Label11Click(QObject *sender);

private:
    void bindHandlers();
    void showRack();
    void showAttachedRack();
};

// The monitor window of the running program, once start-up has created it; null again once it
// is freed.
extern TForm1 *Form1;
