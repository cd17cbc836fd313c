#pragma once

#include "PseudoTerminal.h"
#include "RackModel.h"

#include <QString>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>

namespace sim {

struct SimulatorSettings
{
    RackSettings rack;
    int reportIntervalMs = 400;
    int reportGapMaxMs = 0;  // above reportIntervalMs: each gap is drawn from that range
    int lingerMs = 1500;     // how long the line may stay hung up before the peer counts as gone
    int paceBaud = 0;        // write one byte at a time at this line speed; 0: whole reports
    int lineFeedGapMs = 0;   // above 0: each report's line feed goes out this long after its CR
    double noiseSeconds = 0; // after "a": noise at the full line rate for this long
    double stopReadingAfter = -1; // seconds after "a" at which the controller hangs
    double vanishAfter = -1;      // seconds after "a" at which the controller's side closes
    bool epochTimes = false;      // log time stamps as seconds since the epoch
    bool logEveryCommand = false; // log every fan command, not only those that switch the fan
};

// A rack controller on a pseudo-terminal: silent until "a", then one report at a time,
// fan commands steering the rack model, and silence after "z". Logs every change that
// matters, one line each, on standard output.
class Simulator
{
public:
    explicit Simulator(const SimulatorSettings &settings);

    QString devicePath() const { return m_pty.devicePath(); }
    bool isOpen() const { return m_pty.isOpen(); }

    // Runs until the peer has gone for good or stopRequested turns true; returns the exit code.
    int run(const volatile std::sig_atomic_t &stopRequested,
            const volatile std::sig_atomic_t &silenceRequested);

private:
    using Clock = std::chrono::steady_clock;

    double sinceLaunch() const;
    void log(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void receive(const QByteArray &bytes);
    void command(char byte);
    void endCloseBurst();
    void sendReport();
    void sendNoise();
    void transmit(const QByteArray &bytes);
    void sendPacedByte();
    Clock::duration nextGap();
    double sinceReportingStarted() const;

    SimulatorSettings m_settings;
    RackModel m_model;
    PseudoTerminal m_pty;
    Clock::time_point m_launched = Clock::now();
    Clock::time_point m_lastModelUpdate = Clock::now();
    Clock::time_point m_nextReport{};
    Clock::time_point m_started{};
    Clock::time_point m_lastClose{};
    Clock::time_point m_firstClose{};
    Clock::time_point m_nextNoise{};
    Clock::time_point m_nextPacedByte{};
    QByteArray m_paced; // bytes still to go out one at a time
    bool m_reporting = false;
    bool m_hung = false;
    bool m_silenced = false;
    bool m_peerSeen = false;
    enum class Fan { Unknown, On, Off } m_fan = Fan::Unknown;
    int m_closeBurst = 0;
    long m_counts[4] = {}; // a, o, f, z
    unsigned m_noiseState = 1;
    std::mt19937 m_gapRandom;
    long m_noiseChunks = 0;
};

} // namespace sim
