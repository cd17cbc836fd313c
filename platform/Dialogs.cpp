#include "Dialogs.h"

#include <cstdio>

namespace platform {
namespace {

// What a program without a window layer shows: text on standard error, and no answer.
class UnansweredDialogs : public Dialogs
{
public:
    ModalResult warningAbortRetry(const QString &text) override
    {
        print(QStringLiteral("Warning"), text);
        return mrNone;
    }
    void showMessage(const QString &text) override { print(QString(), text); }
    void showError(const QString &caption, const QString &text) override { print(caption, text); }

private:
    static void print(const QString &caption, const QString &text)
    {
        if (caption.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(text));
        else
            std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    }
};

UnansweredDialogs unansweredBoxes;
Dialogs *currentDialogs = &unansweredBoxes;

} // namespace

Dialogs &dialogs()
{
    return *currentDialogs;
}

Dialogs &unansweredDialogs()
{
    return unansweredBoxes;
}

ScopedDialogs::ScopedDialogs(Dialogs &replacement)
    : m_previous(currentDialogs)
{
    currentDialogs = &replacement;
}

ScopedDialogs::~ScopedDialogs()
{
    currentDialogs = m_previous;
}

} // namespace platform
