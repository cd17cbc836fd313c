/*
 * Runs a simulated rack controller in one thread, as a loop over deadlines. Each pass of run moves
 * the model on by the time elapsed, applies the silence, vanish and hang conditions, sends noise,
 * a report or a paced byte if due, then waits briefly for the program's bytes. Those go through
 * receive to command, which starts and stops reporting and switches the model's fan. Reports pass
 * through transmit, which writes them whole or queues them in m_paced for the loop to send byte by
 * byte.
 */
#include "Simulator.h"

#include <algorithm>
#include <cstdarg>
#include <thread>

namespace sim {
namespace {

// The pause after the last "z" that ends a close burst.
constexpr auto closeBurstGap = std::chrono::milliseconds(200);
constexpr int noiseChunk = 48;
constexpr auto noisePeriod = std::chrono::milliseconds(50);

} // namespace

Simulator::Simulator(const SimulatorSettings &settings)
    : m_settings(settings)
    , m_model(settings.rack)
{
    // The same seed, another stream: the gaps do not repeat the model's draws.
    std::seed_seq gapSeed{settings.rack.seed, 0x9e3779b9u};
    m_gapRandom.seed(gapSeed);
    // Until the program opens the line, an own descriptor keeps it from reading as hung up.
    m_pty.holdDevice(true);
}

double Simulator::sinceLaunch() const
{
    return std::chrono::duration<double>(Clock::now() - m_launched).count();
}

double Simulator::sinceReportingStarted() const
{
    return std::chrono::duration<double>(Clock::now() - m_started).count();
}

void Simulator::log(const char *format, ...)
{
    if (m_settings.epochTimes) {
        const auto epoch = std::chrono::system_clock::now().time_since_epoch();
        std::printf("%.3f ", std::chrono::duration<double>(epoch).count());
    } else {
        std::printf("%.3f ", sinceLaunch());
    }
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::printf("\n");
    // Flushed line by line, so that a reader behind a pipe sees each event as it happens.
    std::fflush(stdout);
}

int Simulator::run(const volatile std::sig_atomic_t &stopRequested,
                   const volatile std::sig_atomic_t &silenceRequested)
{
    Clock::time_point hungUpSince{};
    while (!stopRequested) {
        const auto now = Clock::now();
        // The real time since the last pass is used, so the model's speed does not depend on how
        // long a pass takes.
        m_model.advance(std::chrono::duration<double>(now - m_lastModelUpdate).count());
        m_lastModelUpdate = now;

        // Silence lasts: m_silenced also keeps a later "a" from starting reports, though commands
        // are still read and counted.
        if (silenceRequested && !m_silenced) {
            m_silenced = true;
            m_reporting = false;
            log("silenced");
        }
        if (m_reporting && m_settings.vanishAfter >= 0 &&
            sinceReportingStarted() >= m_settings.vanishAfter) {
            log("vanished");
            // Closing the master hangs up the line for the program. This exit skips the summary.
            m_pty.close();
            return 0;
        }
        if (m_reporting && !m_hung && m_settings.stopReadingAfter >= 0 &&
            sinceReportingStarted() >= m_settings.stopReadingAfter) {
            m_hung = true;
            m_reporting = false;
            log("hung: no longer reading or reporting");
        }
        // Reports wait while the noise lasts. Their deadline has usually passed by then, so the
        // first one follows at once and sendReport sets a new schedule.
        const bool noisy = m_reporting && sinceReportingStarted() < m_settings.noiseSeconds;
        if (noisy && now >= m_nextNoise)
            sendNoise();
        else if (!noisy && m_reporting && now >= m_nextReport && m_paced.isEmpty())
            sendReport();
        if (!m_paced.isEmpty() && now >= m_nextPacedByte)
            sendPacedByte();
        if (m_closeBurst > 0 && now - m_lastClose >= closeBurstGap)
            endCloseBurst();

        // A hung controller does not reach the read or the hang-up check below, so only
        // stopRequested ends the loop from here on.
        if (m_hung) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        auto next = noisy ? m_nextNoise : m_nextReport;
        // A paced report goes out whole before the next one starts.
        if (!m_paced.isEmpty())
            next = noisy ? std::min(next, m_nextPacedByte) : m_nextPacedByte;
        const auto untilNext =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        // At most 20 ms, so that the stop and silence flags, the end of a close burst and the
        // model get their turn. Less than a millisecond left is cut to 0, and the loop then polls
        // without waiting until the deadline.
        const int waitMs = m_reporting || !m_paced.isEmpty()
                               ? int(std::clamp<long>(untilNext.count(), 0, 20))
                               : 20;
        const QByteArray bytes = m_pty.readFor(waitMs);
        if (!bytes.isEmpty()) {
            // The first bytes prove that the program has the line open. The own descriptor must go
            // now, or peerGone could not see the program close its end.
            if (!m_peerSeen) {
                m_peerSeen = true;
                m_pty.holdDevice(false);
            }
            receive(bytes);
            continue;
        }

        // The line must stay hung up for lingerMs without a break; a program that reopens it
        // sooner resets the clock below and the run goes on.
        if (m_peerSeen && m_pty.peerGone()) {
            if (hungUpSince == Clock::time_point{})
                hungUpSince = Clock::now();
            if (Clock::now() - hungUpSince >= std::chrono::milliseconds(m_settings.lingerMs))
                break;
            // A hung-up line answers poll at once: do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            hungUpSince = {};
        }
    }

    // A burst still open when the loop ends is logged before the totals.
    if (m_closeBurst > 0)
        endCloseBurst();
    log(stopRequested ? "stopped" : "peer gone");
    log("summary a=%ld o=%ld f=%ld z=%ld", m_counts[0], m_counts[1], m_counts[2], m_counts[3]);
    return 0;
}

void Simulator::receive(const QByteArray &bytes)
{
    for (char byte : bytes)
        command(byte);
}

void Simulator::command(char byte)
{
    // The burst is logged before the command that ended it, which keeps the log in order.
    if (byte != 'z' && m_closeBurst > 0)
        endCloseBurst();
    switch (byte) {
    case 'a':
        ++m_counts[0];
        log("rx a");
        if (!m_silenced && !m_hung) {
            m_reporting = true;
            // A repeated "a" restarts this clock too, and with it the noise, hang and vanish times
            // counted from it.
            m_started = Clock::now();
            m_nextReport = m_started + nextGap();
        }
        break;
    case 'o':
    case 'f': {
        const bool on = byte == 'o';
        ++m_counts[on ? 1 : 2];
        m_model.setFan(on);
        const Fan state = on ? Fan::On : Fan::Off;
        // m_fan starts as Unknown, so the first fan command is logged whichever it is.
        if (state != m_fan) {
            m_fan = state;
            log("rx %c fan=%s temperature=%d", byte, on ? "on" : "off", m_model.temperature());
        } else if (m_settings.logEveryCommand) {
            log("rx %c", byte);
        }
        break;
    }
    case 'z':
        ++m_counts[3];
        // The first "z" is logged at once, the rest as one line when the burst ends: three at 0,
        // 10 and 20 ms give count=3 span=20.0ms.
        if (m_closeBurst == 0) {
            log("rx z first");
            m_firstClose = Clock::now();
        }
        ++m_closeBurst;
        m_lastClose = Clock::now();
        // Only new reports stop; bytes already in m_paced still go out.
        m_reporting = false;
        break;
    default:
        log("rx 0x%02x unknown", unsigned(static_cast<unsigned char>(byte)));
        break;
    }
}

void Simulator::endCloseBurst()
{
    log("rx z count=%d span=%.1fms", m_closeBurst,
        std::chrono::duration<double, std::milli>(m_lastClose - m_firstClose).count());
    m_closeBurst = 0;
}

void Simulator::sendReport()
{
    const int code = m_model.nextReportCode();
    transmit(QByteArray::number(code) + "\r\n");
    if (code == 0)
        log("tx 0 presence");
    else if (code < 100)
        log("tx %d temperature=%d", code, code);
    else
        log("tx %d humidity=%d", code, code - 100);
    // Counted from the planned time, not from now, so small delays do not add up: a report due at
    // 1000 ms and sent at 1015 is followed by one at 1400 with a 400 ms gap. If that time has
    // passed as well, the missed reports are dropped rather than sent in a rush.
    m_nextReport += nextGap();
    if (m_nextReport < Clock::now())
        m_nextReport = Clock::now() + nextGap();
}

Simulator::Clock::duration Simulator::nextGap()
{
    const int low = m_settings.reportIntervalMs;
    // A reportGapMaxMs at or below the interval, such as the default 0, gives a fixed gap without
    // a draw.
    const int high = std::max(low, m_settings.reportGapMaxMs);
    if (high == low)
        return std::chrono::milliseconds(low);
    // Microseconds, so that the gaps fall at every phase of a poll, not on a grid.
    std::uniform_int_distribution<long> gap(low * 1000L, high * 1000L);
    return std::chrono::microseconds(gap(m_gapRandom));
}

void Simulator::transmit(const QByteArray &bytes)
{
    if (m_settings.paceBaud <= 0 && m_settings.lineFeedGapMs <= 0) {
        m_pty.write(bytes);
        return;
    }
    // With an empty queue the next byte may go now, but not before the time the last byte still
    // takes on the line.
    if (m_paced.isEmpty())
        m_nextPacedByte = std::max(m_nextPacedByte, Clock::now());
    m_paced += bytes;
}

void Simulator::sendPacedByte()
{
    // Ten bits a byte: start, eight data bits, stop; without a pace, bytes go at once.
    const auto byteTime = m_settings.paceBaud > 0
                              ? std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(10.0 / m_settings.paceBaud))
                              : Clock::duration::zero();
    // The queue must not be empty here; run checks that before the call.
    const char byte = m_paced.front();
    m_pty.write(m_paced.first(1));
    m_paced.remove(0, 1);
    if (byte == '\r' && m_settings.lineFeedGapMs > 0) {
        m_nextPacedByte = Clock::now() + std::chrono::milliseconds(m_settings.lineFeedGapMs);
        return;
    }
    // Deadlines add up so that the average pace holds: at 9600 baud a byte takes about 1.04 ms. A
    // lag of more than one byte time is forgiven, not made up with a burst.
    m_nextPacedByte += byteTime;
    if (m_nextPacedByte < Clock::now() - byteTime)
        m_nextPacedByte = Clock::now();
}

void Simulator::sendNoise()
{
    // At 9600 bits a second the line carries 48 bytes each 50 ms: bytes of every value,
    // every other chunk an overlong run of digits.
    QByteArray noise(noiseChunk, '7');
    // The first chunk is all digits, the second mixed bytes, and so on.
    if (++m_noiseChunks % 2 == 0) {
        for (char &byte : noise) {
            m_noiseState = m_noiseState * 1103515245u + 12345u;
            // The higher bits are taken because the low bits of such a generator repeat after
            // short cycles. m_noiseState starts at 1, so each run sends the same noise.
            byte = char(m_noiseState >> 16);
        }
    }
    m_pty.write(noise);
    m_nextNoise = Clock::now() + noisePeriod;
}

} // namespace sim
