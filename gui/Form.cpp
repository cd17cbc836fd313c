/*
 * Centres a window when first shown, turns pixelHeight properties into font sizes, and passes
 * activation and closing to optional handlers through platform::dispatchEvent.
 */
#include "Form.h"

#include "platform/Dispatch.h"

#include <QCloseEvent>
#include <QScreen>

namespace gui {
namespace {

void applyPixelHeight(QWidget *widget)
{
    const QVariant height = widget->property("pixelHeight");
    if (!height.isValid())
        return;
    QFont font = widget->font();
    font.setPixelSize(height.toInt());
    widget->setFont(font);
}

} // namespace

Form::Form(QWidget *parent)
    : QWidget(parent, Qt::Window)
{}

void Form::applyPixelHeights()
{
    applyPixelHeight(this);
    for (auto *child : findChildren<QWidget *>())
        applyPixelHeight(child);
}

void Form::showEvent(QShowEvent *event)
{
    if (!m_placed) {
        // Set once, so that a window hidden and shown again keeps its place.
        m_placed = true;
        if (const QScreen *desktop = screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(desktop->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}

void Form::closeEvent(QCloseEvent *event)
{
    if (OnClose)
        platform::dispatchEvent([this] { OnClose(this); });
    // The handler gets only the form, not the event, so it cannot refuse the close.
    event->accept();
}

void Form::changeEvent(QEvent *event)
{
    // ActivationChange also comes when the window loses activation, which isActiveWindow() filters
    // out.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && OnActivate)
        platform::dispatchEvent([this] { OnActivate(this); });
    QWidget::changeEvent(event);
}

} // namespace gui
