#pragma once

#include <QByteArray>

// The readings log's columns and words, shared by its writer (site::ReadingsLog), the history's
// reader of it and the history's CSV export, which writes rows in the same form. The kind
// column holds protocol::kindName of the reading.
namespace site::logformat {

inline constexpr char timeColumn[] = "time";
inline constexpr char kindColumn[] = "kind";
inline constexpr char valueColumn[] = "value";
inline constexpr char fanColumn[] = "fan";
inline constexpr char thresholdColumn[] = "threshold";
inline constexpr char rackColumn[] = "rack";

// The columns in the order the writer puts them.
inline constexpr const char *columns[] = {timeColumn, kindColumn,      valueColumn,
                                          fanColumn,  thresholdColumn, rackColumn};

// The fan column: on, off, or none before a temperature has decided it.
inline constexpr char fanOn[] = "on";
inline constexpr char fanOff[] = "off";
inline constexpr char fanNone[] = "none";

// The first line of every log, without its line end: the columns' names, by commas.
QByteArray header();

} // namespace site::logformat
