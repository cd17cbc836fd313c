/*
 * Builds the declarations of the options that the programs share, a new object at each call. The
 * option and value names are fixed here, while callers supply the help text where it is a
 * parameter.
 */
#include "OutputOptions.h"

namespace site::shared_option {

QCommandLineOption help()
{
    return QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                              QStringLiteral("Shows this help."));
}

QCommandLineOption version()
{
    return QCommandLineOption(QStringLiteral("version"), QStringLiteral("Shows the version."));
}

QCommandLineOption device(const QString &description)
{
    // The value name in the third place is what makes the parser expect a value.
    return QCommandLineOption(QStringLiteral("device"), description, QStringLiteral("path"));
}

QCommandLineOption rack(const QString &description)
{
    return QCommandLineOption(QStringLiteral("rack"), description, QStringLiteral("name"));
}

QCommandLineOption metricsFile(const QString &description)
{
    return QCommandLineOption(QStringLiteral("metrics-file"), description, QStringLiteral("path"));
}

QCommandLineOption readingsLog(const QString &description)
{
    return QCommandLineOption(QStringLiteral("readings-log"), description, QStringLiteral("path"));
}

} // namespace site::shared_option
