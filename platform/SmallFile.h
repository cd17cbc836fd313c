#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace platform {

// The whole of a small regular file: a configuration, a credential, a metrics file. Anything
// else at the path (a FIFO, a device, a folder) is refused without being read or waited on,
// and so is a file larger than limit bytes. Nothing, with the reason, when it cannot be had.
std::optional<QByteArray> readSmallFile(const QString &path, qint64 limit, QString &error);

// A size in the words of an error: "64 KiB", "1 MiB", "100 bytes".
QString sizeText(qint64 bytes);

} // namespace platform
