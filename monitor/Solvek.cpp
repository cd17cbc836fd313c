#include "Solvek.h"

#include "AttachedThresholdBox.h"
#include "about/about_u.h"
#include "attach/AttachedRack.h"
#include "monitor/LocalRack.h"
#include "platform/Dispatch.h"

#include <QShortcut>

// "The hardware is connected to serial port 1" and "the connection to the hardware is not
// established", in Persian; the letter yeh is U+064A.
const QString TForm1::connectedText = QStringLiteral(u"سخت افزار به پورت سريال 1 متصل است");
const QString TForm1::notConnectedText = QStringLiteral(u"اتصال به سخت افزار برقرار نمي باشد");
const QString TForm1::heldAdvice =
    QStringLiteral("if rack-monitord runs on it, watch its rack with Solvek_p --attach "
                   "(rackctl status names it)");

TForm1 *Form1 = nullptr;

TForm1::TForm1(QWidget *parent)
    : gui::Form(parent)
    , m_core(std::make_unique<monitor::RackMonitor>(windowRoles()))
    , m_rack(std::make_unique<monitor::LocalRack>(*m_core))
    , Timer2(&m_core->fanOnTimer())
    , Timer3(&m_core->fanOffTimer())
    , Timer7(&m_core->pollTimer())
    , Timer1(&m_core->watchdogTimer())
    , QCCom321(&m_core->port())
{
    setUpWindow();
}

TForm1::TForm1(std::unique_ptr<monitor::RackModel> rack, QWidget *parent)
    : gui::Form(parent)
    , m_rack(std::move(rack))
    , Timer2(nullptr)
    , Timer3(nullptr)
    , Timer7(nullptr)
    , Timer1(nullptr)
    , QCCom321(nullptr)
{
    setUpWindow();
}

void TForm1::setUpWindow()
{
    setupUi(this);
    applyPixelHeights();
    m_caption = windowTitle();
    bindHandlers();
    showRack();

    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(406, 395);
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

// The window's roles: the controller's silence, and an ending asked from outside, close it,
// and closing it ends the monitor. The program that may hold the window's device is most
// likely the service, which the window can watch instead.
monitor::Roles TForm1::windowRoles()
{
    monitor::Roles roles;
    roles.controllerSilent = [this] { close(); };
    roles.endFromOutside = [this] { close(); };
    roles.heldAdvice = heldAdvice;
    return roles;
}

// The window's events call the designer's handlers.
void TForm1::bindHandlers()
{
    OnActivate = [this](QObject *sender) { FormActivate(sender); };
    OnClose = [this](QObject *sender) { FormClose(sender); };
    connect(Button4, &QPushButton::clicked, this,
            [this] { platform::dispatchEvent([this] { Button4Click(Button4); }); });
    auto *help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this,
            [this] { platform::dispatchEvent([this] { Label11Click(this); }); });
}

// The widgets follow the rack; the threshold edit leads it.
void TForm1::showRack()
{
    using monitor::RackModel;
    RackModel *const rack = m_rack.get();
    connect(rack, &RackModel::connectedChanged, this, [this](bool connected) {
        if (connected)
            Label2->setText(connectedText);
    });
    connect(rack, &RackModel::controllerLost, this, [this] { Label2->setText(notConnectedText); });
    connect(rack, &RackModel::temperatureChanged, this, [this](int celsius) {
        Label4->setText(QString::number(celsius));
        Panel3->setHeight(2 * celsius);
    });
    connect(rack, &RackModel::humidityChanged, this, [this](int percent) {
        Label6->setText(QString::number(percent));
        Panel4->setHeight(2 * percent);
    });
    connect(rack, &RackModel::fanChanged, this, [this](monitor::Fan fan) {
        Shape1->setBrushColor(fan == monitor::Fan::On ? QColor(Qt::red) : QColor(Qt::white));
    });
    connect(rack, &RackModel::thresholdChanged, this, [this] {
        if (const auto value = m_rack->threshold())
            UpDown1->followValue(*value);
    });
    if (!m_core) {
        showAttachedRack();
        return;
    }
    connect(Edit1, &QLineEdit::textChanged, rack, &RackModel::setThresholdText);
    rack->setThresholdText(Edit1->text());
}

// The caption names the rack as the service does; the threshold edit is the service's.
void TForm1::showAttachedRack()
{
    auto *const attached = qobject_cast<attach::AttachedRack *>(m_rack.get());
    if (!attached)
        return;
    connect(attached, &attach::AttachedRack::helloReceived, this, [this, attached] {
        setWindowTitle(attached->rackName().isEmpty()
                           ? m_caption
                           : QStringLiteral("%1 - %2").arg(m_caption, attached->rackName()));
    });
    new AttachedThresholdBox(*Edit1, *UpDown1, *attached, this);
}

bool TForm1::takeThreshold(int value)
{
    if (!m_core)
        return false;
    // Typing: the edit has the focus and text the operator changed since it was last set.
    if (Edit1->hasFocus() && Edit1->isModified())
        return false;
    Edit1->setText(QString::number(value));
    return true;
}

void TForm1::FormActivate(QObject *) {}

void TForm1::Button4Click(QObject *)
{
    m_rack->start();
}

void TForm1::FormClose(QObject *)
{
    m_rack->end();
}

void TForm1::Label11Click(QObject *)
{
    if (Form2)
        Form2->show();
}
