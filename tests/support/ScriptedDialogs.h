#pragma once

#include "platform/Dialogs.h"

#include <QList>
#include <QStringList>
#include <functional>

// Message boxes answered by a script: each Abort/Retry box takes the next answer (Abort once
// the script runs out) and may run an action while it is "showing".
class ScriptedDialogs : public platform::Dialogs
{
public:
    struct Shown
    {
        QString kind; // "warning", "message" or "error"
        QString caption;
        QString text;
    };

    QList<platform::ModalResult> answers;
    std::function<void()> whileShowing;
    QList<Shown> shown;

    platform::ModalResult warningAbortRetry(const QString &text) override
    {
        shown.append({QStringLiteral("warning"), QStringLiteral("Warning"), text});
        if (whileShowing)
            whileShowing();
        return answers.isEmpty() ? platform::mrAbort : answers.takeFirst();
    }

    void showMessage(const QString &text) override
    {
        shown.append({QStringLiteral("message"), QString(), text});
        if (whileShowing)
            whileShowing();
    }

    void showError(const QString &caption, const QString &text) override
    {
        shown.append({QStringLiteral("error"), caption, text});
        if (whileShowing)
            whileShowing();
    }

    QStringList texts() const
    {
        QStringList result;
        for (const auto &box : shown)
            result.append(box.text);
        return result;
    }
};
