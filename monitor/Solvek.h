#pragma once

#include "gui/Form.h"
#include "gui/Timer.h"
#include "monitor/MonitorObserver.h"
#include "monitor/ReportStream.h"
#include "serial/QCCom32.h"
#include "ui_Solvek.h"

// The monitor window: once "start" is pressed it polls the rack controller five times a
// second, shows temperature and humidity as figures and bars, drives the fan with a
// one-degree dead band below the threshold, and closes itself when the controller has been
// silent for three seconds.
class TForm1 : public gui::Form, public Ui::TForm1
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);

    static const QString connectedText;
    static const QString notConnectedText;

    gui::TTimer *const Timer2; // fan-on command, every 50 ms
    gui::TTimer *const Timer3; // fan-off command, every 50 ms
    gui::TTimer *const Timer7; // poll, every 200 ms
    gui::TTimer *const Timer1; // connection watchdog, 3000 ms
    TQCCom32 *const QCCom321;

    void FormActivate(QObject *sender);
    void Button4Click(QObject *sender);
    void Timer7Timer(QObject *sender);
    void Timer2Timer(QObject *sender);
    void Timer3Timer(QObject *sender);
    void Timer1Timer(QObject *sender);
    void FormClose(QObject *sender);
    void Label11Click(QObject *sender);

    // Someone to tell what the window reads and shows; none by default.
    void setObserver(MonitorObserver *observer) { m_observer = observer; }
    MonitorSnapshot snapshot() const;

private:
    void loadComponents();
    void applyReading(const protocol::Reading &reading);
    void switchFan(bool on);

    protocol::ReportStream m_reports; // what the polls have read of a report not yet ended
    MonitorObserver *m_observer = nullptr;
};
