#include "ModuleLoader.h"

#include <QFile>
#include <QFileInfo>
#include <QLibrary>

namespace mqtt {
namespace {

// The dynamic loader's reason alone: Qt's text names the file again and puts the reason in
// brackets, and the loader's names the file once more when the fault is the file's own.
QString loaderReason(const QLibrary &library, const QString &path)
{
    QString reason = library.errorString();
    const qsizetype open = reason.indexOf(QLatin1String(": ("));
    if (open >= 0 && reason.endsWith(QLatin1Char(')')))
        reason = reason.mid(open + 3).chopped(1);
    const QString ownName = path + QLatin1String(": ");
    if (reason.startsWith(ownName))
        reason.remove(0, ownName.size());
    return reason;
}

} // namespace

QString modulePath()
{
    // /proc/self/exe, not the application object's idea of it: the options are read before
    // the program's application object exists.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString buildTree = QFile::decodeName(RACK_BUILD_DIR) + QLatin1Char('/');
    return program.startsWith(buildTree) ? QFile::decodeName(RACK_MQTT_MODULE_BUILT)
                                         : QFile::decodeName(RACK_MQTT_MODULE_INSTALLED);
}

const ModuleInterface *loadModule(QString &error)
{
    static QString loadError;
    static const ModuleInterface *const module = loadModuleFrom(modulePath(), loadError);
    if (!module)
        error = loadError;
    return module;
}

const ModuleInterface *loadModuleFrom(const QString &path, QString &error)
{
    const auto failed = [&](const QString &reason) -> const ModuleInterface * {
        error = QStringLiteral("cannot load the MQTT module %1: %2").arg(path, reason);
        return nullptr;
    };
    if (!QFileInfo(path).isAbsolute())
        return failed(QStringLiteral("not an absolute path"));
    if (!QFileInfo::exists(path))
        return failed(QStringLiteral("no such file"));
    // Every symbol resolved now: a module that does not fit fails here, not in the middle of a
    // run. The library is never unloaded, so what it handed out stays valid.
    QLibrary library(path);
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load())
        return failed(loaderReason(library, path));
    using Entry = const ModuleInterface *(*)();
    const auto entry = reinterpret_cast<Entry>(library.resolve(moduleEntryName));
    if (!entry)
        return failed(QStringLiteral("no %1 in it").arg(QLatin1String(moduleEntryName)));
    const ModuleInterface *module = entry();
    if (!module || module->interfaceVersion != moduleInterfaceVersion)
        return failed(QStringLiteral("built for another version of the program"));
    return module;
}

} // namespace mqtt
