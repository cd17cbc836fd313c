#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// One line on standard error for each event. When standard error is the journal's stream
// (JOURNAL_STREAM names it), each line starts with its syslog priority ("<3>" errors, "<4>"
// warnings, "<6>" state changes), so that "journalctl -p warning" finds the ones that matter;
// otherwise it starts with the program's name.
class JournalLog
{
public:
    enum class Priority { Error = 3, Warning = 4, Info = 6 };

    explicit JournalLog(const QByteArray &program);

    void error(const QString &text) const { write(Priority::Error, text); }
    void warning(const QString &text) const { write(Priority::Warning, text); }
    void info(const QString &text) const { write(Priority::Info, text); }
    void write(Priority priority, const QString &text) const;

    bool toJournal() const { return m_toJournal; }
    // The line written for an event, with its line end.
    QByteArray line(Priority priority, const QString &text) const;

private:
    QByteArray m_program;
    bool m_toJournal;
};

} // namespace platform
