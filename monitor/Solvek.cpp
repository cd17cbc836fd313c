#include "Solvek.h"

#include "Protocol.h"
#include "about/about_u.h"
#include "gui/Application.h"
#include "platform/StrToInt.h"

#include <QShortcut>
#include <cstdio>

using protocol::ReadingKind;

// "The hardware is connected to serial port 1" and "the connection to the hardware is not
// established", in Persian; the letter yeh is U+064A.
const QString TForm1::connectedText = QStringLiteral(u"سخت افزار به پورت سريال 1 متصل است");
const QString TForm1::notConnectedText = QStringLiteral(u"اتصال به سخت افزار برقرار نمي باشد");

TForm1::TForm1(QWidget *parent)
    : gui::Form(parent)
    , Timer2(new gui::TTimer(this))
    , Timer3(new gui::TTimer(this))
    , Timer7(new gui::TTimer(this))
    , Timer1(new gui::TTimer(this))
    , QCCom321(new TQCCom32(this))
{
    setupUi(this);
    applyPixelHeights();
    loadComponents();

    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(406, 395);

    OnActivate = [this](QObject *sender) { FormActivate(sender); };
    OnClose = [this](QObject *sender) { FormClose(sender); };
    connect(Button4, &QPushButton::clicked, this,
            [this] { gui::dispatchEvent([this] { Button4Click(Button4); }); });
    auto *help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this,
            [this] { gui::dispatchEvent([this] { Label11Click(this); }); });
}

// The window's non-visual components with their design-time values.
void TForm1::loadComponents()
{
    const struct
    {
        gui::TTimer *timer;
        int interval;
        void (TForm1::*handler)(QObject *);
    } timers[] = {
        {Timer2, 50, &TForm1::Timer2Timer},
        {Timer3, 50, &TForm1::Timer3Timer},
        {Timer7, 200, &TForm1::Timer7Timer},
        {Timer1, 3000, &TForm1::Timer1Timer},
    };
    for (const auto &entry : timers) {
        entry.timer->setEnabled(false);
        entry.timer->setInterval(entry.interval);
        entry.timer->OnTimer = [this, handler = entry.handler](QObject *sender) {
            (this->*handler)(sender);
        };
    }

    QCCom321->setAllowEvents(true);
    QCCom321->setBaud(9600);
    QCCom321->setHandshaking(TQCCom32::hsNone);
    QCCom321->setResponseTime(1000);
    QCCom321->setPort(1);
    QCCom321->setShowErrors(true);
}

void TForm1::FormActivate(QObject *) {}

void TForm1::Button4Click(QObject *)
{
    QCCom321->setPort(1);
    QCCom321->OpenPort();
    QCCom321->SendString(QByteArray(1, protocol::startCommand));
    Timer7->setEnabled(true);
    Timer1->setEnabled(true);
}

void TForm1::Timer7Timer(QObject *)
{
    // Each report is applied on its own: an invalid threshold reported for one reading does
    // not keep the next reading of the same poll from being shown.
    for (const auto &reading : m_reports.take(QCCom321->ReadResponse())) {
        if (m_observer)
            m_observer->reportDecoded(reading);
        gui::dispatchEvent([this, &reading] { applyReading(reading); });
        if (m_observer && reading.isSignOfLife())
            m_observer->readingApplied(reading, snapshot());
    }
    if (m_observer)
        m_observer->stateSettled(snapshot());
}

MonitorSnapshot TForm1::snapshot() const
{
    MonitorSnapshot state;
    state.connected = Label2->text() == connectedText;
    if (Timer2->enabled())
        state.fan = MonitorSnapshot::Fan::On;
    else if (Timer3->enabled())
        state.fan = MonitorSnapshot::Fan::Off;
    state.thresholdText = Edit1->text();
    return state;
}

void TForm1::applyReading(const protocol::Reading &reading)
{
    if (!reading.isSignOfLife())
        return;

    Label2->setText(connectedText);
    Timer1->setEnabled(false);
    Timer1->setEnabled(true);

    if (reading.kind == ReadingKind::Temperature) {
        const int temperature = reading.value;
        Label4->setText(QString::number(temperature));
        Panel3->setHeight(2 * temperature);
        // An invalid threshold raises here, after the figure and bar: the fan stays as it is.
        const qint64 threshold = platform::strToInt(Edit1->text());
        if (temperature >= threshold)
            switchFan(true);
        else if (temperature < threshold - 1)
            switchFan(false);
    } else if (reading.kind == ReadingKind::Humidity) {
        Label6->setText(QString::number(reading.value));
        Panel4->setHeight(2 * reading.value);
    }
}

void TForm1::switchFan(bool on)
{
    Shape1->setBrushColor(on ? QColor(Qt::red) : QColor(Qt::white));
    Timer2->setEnabled(on);
    Timer3->setEnabled(!on);
}

void TForm1::Timer2Timer(QObject *)
{
    QCCom321->SendString(QByteArray(1, protocol::fanOnCommand));
}

void TForm1::Timer3Timer(QObject *)
{
    QCCom321->SendString(QByteArray(1, protocol::fanOffCommand));
}

void TForm1::Timer1Timer(QObject *)
{
    Label2->setText(notConnectedText);
    Timer1->setEnabled(false);
    if (m_observer)
        m_observer->stateSettled(snapshot());
    close();
}

void TForm1::FormClose(QObject *)
{
    // One write per command. A write that fails means the port could not be opened or the
    // line takes nothing: the rest would fail the same way, each after its own box or wait.
    // An ending signal during the burst means "now".
    const QByteArray command(1, protocol::closeCommand);
    auto *application = gui::application();
    for (int sent = 0; sent < protocol::closeCommandRepeats; ++sent) {
        if (application && application->endRequested()) {
            std::fprintf(stderr, "%s: close burst cut short after %d commands\n",
                         qPrintable(application->applicationDisplayName()), sent);
            break;
        }
        if (!QCCom321->SendString(command))
            break;
    }
    if (m_observer)
        m_observer->ended();
}

void TForm1::Label11Click(QObject *)
{
    if (Form2)
        Form2->show();
}
