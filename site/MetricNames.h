#pragma once

// The names in the monitor's Prometheus textfile, shared by its writer (site::MetricsFile) and
// by the readers of the file (check_rack): a name changed here changes for both.
namespace site::metrics {

inline constexpr char controllerUp[] = "rackmon_controller_up";
inline constexpr char temperature[] = "rackmon_temperature_celsius";
inline constexpr char humidityRatio[] = "rackmon_humidity_ratio";
inline constexpr char fanOn[] = "rackmon_fan_on";
inline constexpr char fanThreshold[] = "rackmon_fan_threshold_celsius";
inline constexpr char lastReport[] = "rackmon_last_report_timestamp_seconds";
inline constexpr char reportsTotal[] = "rackmon_reports_total";
inline constexpr char info[] = "rackmon_info";

// The labels: the rack's name on every series, so that monitors feeding one node_exporter
// never collide; the kind of a report; the monitor's version and device on the info series.
inline constexpr char rackLabel[] = "rack";
inline constexpr char kindLabel[] = "kind";
inline constexpr char versionLabel[] = "version";
inline constexpr char deviceLabel[] = "device";

} // namespace site::metrics
