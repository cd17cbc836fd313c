#pragma once

#include "Protocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <vector>

namespace protocol {

// Joins the bytes of successive polls into reports. A report is its digits and two more
// characters, one of them a line feed: it ends with its line feed (CR LF), or, when the line
// feed comes straight after its digits, with the character after it (LF CR, LF LF), unless that
// is a digit, the start of the next report. One that the polls cut is kept until the rest
// arrives, so that it is decoded whole. Every piece is decoded by decodeReply, so a reply that
// arrives whole at one poll reads as it would on its own. What is kept is never decoded on its
// own: it waits across empty polls for up to a second after its last byte, and is then given
// up for lost together with the rest of its report (up to the next line feed, at most a
// report's length), so that the end of a lost report never reads as a report of its own. A CR
// or LF right after the line feed of a piece that is no report is the rest of that piece's
// ending, so that noise never puts the reports of an LF CR controller out of step.
class ReportStream
{
public:
    // How long, in milliseconds after its last byte, an unfinished report waits for the rest.
    static constexpr std::uint32_t fragmentLifetimeMs = 1000;

    // Takes the bytes read at one poll, at the time of the tick count, and returns what they
    // complete, in order: one entry for every report whose end has come, one for what follows
    // the last of them unless it is kept as the start of a report, and one (no reading) for a
    // kept start given up for lost.
    std::vector<Reading> take(QByteArrayView bytes);
    // The same at a given time in milliseconds (differences count, across the wrap too).
    std::vector<Reading> take(QByteArrayView bytes, std::uint32_t nowMs);

    // What is kept for the next poll: one to three digits and at most one more character.
    QByteArray pending() const { return m_pending; }

private:
    QByteArray m_pending;
    std::uint32_t m_lastByteAt = 0;    // when the last byte of m_pending was read
    qsizetype m_skipBytes = 0;         // of a lost report's rest, still to be thrown away
    bool m_afterNoiseLineFeed = false; // a piece that was no report ended with the bytes
};

} // namespace protocol
