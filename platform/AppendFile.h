#pragma once

#include "OutputPath.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

namespace platform {

// A file held open for appending lines to (the readings log): judged by OutputTarget's rules
// and locked with flock for as long as it is held, so that two programs never write one file
// at once.
class AppendFile
{
public:
    // Opens and locks the file at path. Nothing, with "path: reason", when the rules refuse it
    // or another program holds it.
    static std::unique_ptr<AppendFile> open(const QString &path, QString &error);

    ~AppendFile();
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // The file's size now, or -1 when it cannot be told.
    qint64 size() const;
    // The file's first line without its line end, read up to maxBytes.
    QByteArray firstLine(int maxBytes) const;
    // Cuts off a last line that has no line end (a row torn by a crash or a full disk), so
    // that the next line does not join it. Returns how many bytes were cut, or -1 with the
    // reason when the file cannot be read or cut.
    qint64 dropTornLastLine(QString &error);
    // Appends lines with one write, after whenEmpty when the file is empty (one emptied under
    // it, as logrotate's copytruncate does). If that comes up short, the file is cut back to
    // its size just before it (as the file says, so that one truncated by someone else gets no
    // hole), and the reason is given.
    bool append(const QByteArray &lines, QString &error, const QByteArray &whenEmpty = {});
    // Whether path still names this file; false once it was deleted or renamed away.
    bool isStillAt(const QString &path) const;

private:
    AppendFile(QString path, int descriptor);

    QString m_path;
    int m_descriptor;
    // Taken as it is opened: a held file stays the file it is.
    OutputTarget::Identity m_identity;
};

} // namespace platform
