#pragma once

#include "Samples.h"

#include <QString>
#include <atomic>

namespace history {

// Which rows of a readings log to read back.
struct LogRequest
{
    QString path;
    QString rack;       // this rack's name: rows naming another rack are skipped
    qint64 fromMs = 0;  // rows before this are not wanted (the log is read back to here)
    qint64 untilMs = 0; // rows from here on are this run's own, recorded live already
};

struct LoadedLog
{
    Samples samples;
    qsizetype rows = 0;       // rows taken
    qsizetype otherRacks = 0; // rows of other racks, skipped
    qsizetype unreadable = 0; // rows that do not parse, a torn last row included, skipped
    QString error;            // why the file could not be read, if it could not
    bool cancelled = false;
};

// Reads the rows of a readings log from fromMs to untilMs back from the file's end, so the
// cost follows what is read, not the size of the log. The columns are
// time,kind,value,fan,threshold, in the order the header gives and with an optional rack
// column; a row without a rack column is this rack's. cancel, when set, is looked at
// between blocks of the file.
LoadedLog readReadingsLog(const LogRequest &request, const std::atomic_bool *cancel = nullptr);

// The one line of standard error that says what was skipped, after the program's name; empty
// when nothing was.
QString skippedSummary(const QString &path, const LoadedLog &loaded);

} // namespace history
