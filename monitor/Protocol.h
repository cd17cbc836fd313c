#pragma once

#include <QByteArrayView>

// What travels on the line between the monitor and the rack controller.
namespace protocol {

// One-byte commands, each sent on its own.
inline constexpr char startCommand = 'a';
inline constexpr char fanOnCommand = 'o';
inline constexpr char fanOffCommand = 'f';
inline constexpr char closeCommand = 'z';

// How many times the close command goes out, one write each, when the monitor closes.
inline constexpr int closeCommandRepeats = 1000;

enum class ReadingKind {
    NoReading,   // the reply is not a report
    Connected,   // code 0: the controller is present, no measurement
    Temperature, // codes 1 to 99
    Humidity,    // codes 100 to 199, in percent: code - 100
    Ignored,     // codes 200 to 999: not even a sign of life
};

struct Reading
{
    ReadingKind kind = ReadingKind::NoReading;
    int code = -1;  // 0 to 999, or -1 with NoReading
    int value = -1; // the temperature or humidity; -1 for the other kinds

    // Every code from 0 to 199 counts as a sign that the controller is connected.
    bool isSignOfLife() const
    {
        return kind == ReadingKind::Connected || kind == ReadingKind::Temperature ||
               kind == ReadingKind::Humidity;
    }
};

// The kind's name in files and metrics: connected, temperature, humidity, ignored, or noise
// for what is no reading at all.
const char *kindName(ReadingKind kind);

// Decodes one reply: the last two characters are dropped, and what is left must be one to
// three ASCII digits. Two reports taken together, or half a report, give no reading or a
// reading of their own; ReportStream cuts the bytes of the polls into reports first.
Reading decodeReply(QByteArrayView reply);

} // namespace protocol
