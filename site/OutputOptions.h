#pragma once

#include "mqtt/MqttOptions.h"

#include <QCommandLineOption>
#include <QString>

namespace site {

// What both programs' outputs are given: the rack's name, the files and the broker. The window's
// options and the service's hold these, and hand them over whole.
struct OutputOptions
{
    QString rack;        // the rack's name in the outputs; empty: the device's base name
    QString metricsFile; // the Prometheus textfile to keep up to date; empty: none
    QString readingsLog; // the CSV file every applied reading is appended to; empty: none
    mqtt::Settings mqtt; // the broker to publish to; off without --mqtt
};

// The options both programs take, declared once: each program gives its own help text, where
// what the option does for it differs.
namespace shared_option {

QCommandLineOption help();
QCommandLineOption version();
QCommandLineOption device(const QString &description);
QCommandLineOption rack(const QString &description);
QCommandLineOption metricsFile(const QString &description);
QCommandLineOption readingsLog(const QString &description);

} // namespace shared_option

} // namespace site
