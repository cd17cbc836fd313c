#pragma once

#include "Protocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <vector>

namespace protocol {

// Joins the bytes of successive polls into reports. A report ends with a line feed; one that
// a poll cuts in two is kept until the rest arrives, so that it is decoded whole. Every
// piece is decoded by decodeReply, so a reply that arrives whole at one poll reads as it
// would on its own.
class ReportStream
{
public:
    // Takes the bytes read at one poll and returns what they complete, in order: one entry
    // for every report ended by a line feed, one for what follows the last line feed unless
    // it is kept as the start of a report, and one for what was kept when no byte came on.
    std::vector<Reading> take(QByteArrayView bytes);

    // What is kept for the next poll: one to three digits and at most one more character.
    QByteArray pending() const { return m_pending; }

private:
    QByteArray m_pending;
};

} // namespace protocol
