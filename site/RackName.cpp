#include "RackName.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <algorithm>

namespace site {
namespace {

// Plain comparisons, no regular expression: the service's unit denies the writable executable
// memory a pattern compiler would want.
bool isRackCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
           c == QLatin1Char('-');
}

constexpr int longestName = 64;

} // namespace

bool isRackName(const QString &name)
{
    return !name.isEmpty() && name.size() <= longestName &&
           std::all_of(name.begin(), name.end(), isRackCharacter);
}

QString defaultRackName(const QString &config, const QString &device)
{
    const QString given =
        config.isEmpty() ? QFileInfo(device).fileName() : QFileInfo(config).completeBaseName();
    QString name = given;
    for (QChar &c : name) {
        if (!isRackCharacter(c))
            c = QLatin1Char('_');
    }
    if (name.size() > longestName) {
        // Long names often differ only at their end (the ports of one adapter: -if00, -if01):
        // a cut one keeps the start and 8 hexadecimal digits of the whole name's hash, so that
        // two of them stay apart, the same at every run (the hash of the name as given, so that
        // two that differ only where "_" replaced something do too).
        const QByteArray hash =
            QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
        name = name.left(longestName - 9) + QLatin1Char('-') + QString::fromLatin1(hash);
    }
    return name.isEmpty() ? QStringLiteral("rack") : name;
}

QString rackNameError(const QString &name)
{
    return QStringLiteral("--rack '%1': only letters, digits, _ and - (at most %2)")
        .arg(name)
        .arg(longestName);
}

} // namespace site
