#pragma once

#include "platform/NotifyEvent.h"

#include <QWidget>

namespace gui {

// A top-level window loaded from a form file: centred on the desktop when first shown, its
// fonts in pixel heights, and its activate and close events bound to handlers.
class Form : public QWidget
{
    Q_OBJECT

public:
    explicit Form(QWidget *parent = nullptr);

    platform::TNotifyEvent OnActivate;
    platform::TNotifyEvent OnClose;

protected:
    // Form files give fonts in pixel heights: a widget's dynamic property "pixelHeight"
    // becomes its font's pixel size. Called once the form file has been loaded.
    void applyPixelHeights();

    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool m_placed = false;
};

} // namespace gui
