/*
 * Compares standard error with the stream named in the environment once, at construction, and
 * keeps the answer, so a later redirection does not change the prefix that line() puts before the
 * text write() sends out.
 */
#include "JournalLog.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Whether standard error is still the stream systemd connected to the journal: the variable
// is inherited by children whose standard error may go elsewhere.
bool standardErrorIsJournal()
{
    // The value is device and inode in decimal: "8:1234" matches only a standard error with st_dev
    // 8 and st_ino 1234. Unset, it has no colon and the answer is false.
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const int colon = stream.indexOf(':');
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    struct stat status = {};
    return deviceOk && inodeOk && fstat(STDERR_FILENO, &status) == 0 &&
           qulonglong(status.st_dev) == device && qulonglong(status.st_ino) == inode;
}

} // namespace

JournalLog::JournalLog(const QByteArray &program)
    : m_program(program)
    , m_toJournal(standardErrorIsJournal())
{}

QByteArray JournalLog::line(Priority priority, const QString &text) const
{
    QString oneLine = text;
    // A line break inside the text would start a second journal entry, one without a priority.
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray start =
        m_toJournal ? '<' + QByteArray::number(int(priority)) + '>' : m_program + ": ";
    return start + oneLine.toUtf8() + '\n';
}

void JournalLog::write(Priority priority, const QString &text) const
{
    const QByteArray whole = line(priority, text);
    std::fwrite(whole.constData(), 1, std::size_t(whole.size()), stderr);
    std::fflush(stderr);
}

} // namespace platform
