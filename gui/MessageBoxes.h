#pragma once

#include "platform/Dialogs.h"

namespace gui {

// The program's message boxes over QMessageBox, with the buttons, answers and captions the
// serial component and the exception report expect.
class MessageBoxes : public platform::Dialogs
{
public:
    platform::ModalResult warningAbortRetry(const QString &text) override;
    void showMessage(const QString &text) override;
    void showError(const QString &caption, const QString &text) override;
};

} // namespace gui
