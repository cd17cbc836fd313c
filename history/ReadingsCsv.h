#pragma once

#include "Samples.h"

#include <QByteArray>

namespace history {

// The samples from fromMs up to toMs in the readings log's columns (time, kind, value, fan,
// threshold, rack), header first. The history keeps per second the first, lowest, highest and
// last value of a kind, so each second gives those (the same value once), all at the start of
// that second.
QByteArray readingsCsv(const Samples &samples, qint64 fromMs, qint64 toMs, const QString &rack);

} // namespace history
