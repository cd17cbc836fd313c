#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace platform {

// Where an output file named on the command line (the metrics file, the readings log) goes
// once the symbolic links at its path are judged and followed. The place must be new or a
// regular file: a device node, a FIFO, a socket or a folder is refused, since writing there
// (or renaming over it) is never what was meant. A link is followed under the kernel's
// protected_symlinks rule whatever the machine's setting: in a sticky world-writable folder
// such as /tmp only when it belongs to the user running the monitor or to the folder's owner.
class OutputTarget
{
public:
    // Judges path. Nothing, with "path: reason", when it may not be written.
    static std::optional<OutputTarget> find(const QString &path, QString &error);

    ~OutputTarget();
    OutputTarget(OutputTarget &&other) noexcept;
    OutputTarget &operator=(OutputTarget &&other) noexcept;
    OutputTarget(const OutputTarget &) = delete;
    OutputTarget &operator=(const OutputTarget &) = delete;

    bool exists() const { return m_exists; }
    // Whether both name one file (the same place, or one file under two names).
    bool isSameFile(const OutputTarget &other) const;

    // Replaces the file whole: a temporary file beside it, written, closed and renamed into
    // place only when all of that succeeded, so a reader never sees half a file. It keeps the
    // mode of the file it replaces; a new one is 0644 under the umask.
    bool replaceWith(const QByteArray &text, QString &error) const;

    // A file's device and inode: which file it is, whatever its names.
    struct Identity
    {
        quint64 device = 0;
        quint64 inode = 0;

        bool operator==(const Identity &other) const
        {
            return device == other.device && inode == other.inode;
        }
    };

    // The lock (flock) by which a program keeps a file that it replaces again and again, so that
    // a second program pointed at the same place finds it kept: each version of the file is
    // locked before it takes the name, and the hold passes to it.
    struct Hold
    {
        UniqueFd file; // the version at the path, locked; none before the first
        Identity identity;
    };

    // Removes the file at the place judged: a file this program has just made, for a start
    // that is refused after it.
    void remove() const;

    // The first bytes of the file judged at the path (at most count), read without following a
    // link; nothing, with the reason, when it cannot be read.
    std::optional<QByteArray> head(qsizetype count, QString &error) const;

    // Takes the hold of the file judged at the path, writing nothing, so that a program can
    // know it may keep the file before it touches anything else: fails, with "path: another
    // program is writing it", while another program keeps it. With no file there, the folder
    // must let this program create one.
    bool claim(Hold &hold, QString &error) const;
    // As replaceWith, for a file this program keeps. The file at the path must be the one held,
    // or none, or one that nobody holds (which is then taken over); a file that another program
    // keeps is left alone, with that error.
    bool replaceKept(const QByteArray &text, Hold &hold, QString &error) const;

    // Opens the file to append to (created 0644 under the umask when new) and checks that what
    // was opened is the regular file judged. The descriptor, or -1 with error set; identity,
    // when asked for, is what was opened.
    int openForAppending(QString &error, Identity *identity = nullptr) const;

private:
    OutputTarget(QString path, int folder, QByteArray name);
    // The new version written under a temporary name and renamed into place; with hold, locked
    // first, and only where nothing stands when no file stood there when judged.
    bool replace(const QByteArray &text, Hold *hold, QString &error) const;
    // The target of a path without a symbolic link, judged in a few calls; nothing when the
    // path holds a link or anything is amiss, which the walk then judges.
    static std::optional<OutputTarget>
    findWithoutLinks(const QString &path, const QByteArray &encoded, const QByteArray &name);

    QString m_path;    // as given, for messages
    int m_folder = -1; // the folder holding the file, open
    QByteArray m_name; // its name there: a single component
    bool m_exists = false;
    quint64 m_folderDevice = 0, m_folderInode = 0;
    quint64 m_device = 0, m_inode = 0; // of the file, when it exists
    unsigned m_mode = 0;               // its permission bits, when it exists
};

} // namespace platform
