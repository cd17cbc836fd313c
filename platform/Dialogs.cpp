#include "Dialogs.h"

#include "ErrorLine.h"

#include <cstdio>

namespace platform {
namespace {

// What a program without a window layer shows: text on standard error, and no answer. The
// boxes' lines start with the program's name; the exception report's caption is that name.
class UnansweredDialogs : public Dialogs
{
public:
    ModalResult warningAbortRetry(const QString &text) override
    {
        writeErrorLine("Warning: " + text.toLocal8Bit());
        return mrNone;
    }
    void showMessage(const QString &text) override { writeErrorLine(text.toLocal8Bit()); }
    void showError(const QString &caption, const QString &text) override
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
