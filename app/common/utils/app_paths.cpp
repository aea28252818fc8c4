#include "common/utils/app_paths.h"

#include <filesystem>
#include <system_error>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace morvi::AppPaths {

QString programFolder()
{
    const QString overridden = qEnvironmentVariable("MORVI_PROGRAM_DIR");
    if (!overridden.isEmpty())
        return overridden;
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return currentFolder();
}

QString appDataFolder()
{
    const QString env = qEnvironmentVariable("APPDATA");
    if (!env.isEmpty())
        return env;
#ifdef Q_OS_WIN
    return currentFolder();
#else
    const QString loc = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return loc.isEmpty() ? currentFolder() : loc;
#endif
}

QString userFolder()
{
    return joinPathSegments({appDataFolder(), QStringLiteral("morvi-crypto")});
}

QString legacyUserFolder()
{
    return joinPathSegments({appDataFolder(), QStringLiteral("qixview")});
}

QString tempFolder()
{
    return QDir::tempPath();
}

QString currentFolder()
{
    return QDir::currentPath();
}

bool canWriteFolder(const QString& folder, const QString& probeName)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    const QString probe = joinPathSegments({folder, probeName});
    QFile f(probe);
    // Appended to, never truncated: a file cut to nothing is written out to the disk when closed
    // (the file system's guard for files replaced in place), and the close then waits for the disk.
    // A probe still there (another prober's, or left by a crash) is cut only when it is deleted.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    if (f.write("probe") != 5) {
        f.close();
        QFile::remove(probe);
        return false;
    }
    f.close();
    // Another process probing the same folder may have deleted the file first: that is no error,
    // only a file that cannot be deleted is.
    std::error_code error;
    std::filesystem::remove(std::filesystem::path(probe.toStdU16String()), error);
    return !error;
}

QString joinPathSegments(const QStringList& segments)
{
    const QChar sep = QDir::separator();
    QString out;
    bool first = true;
    for (const QString& raw : segments) {
        const QString seg = raw.trimmed();
        if (seg.isEmpty())
            continue;
        if (first) {
            out = seg;
            first = false;
            continue;
        }
        int b = 0;
        int e = int(seg.size());
        while (b < e && (seg[b] == u'/' || seg[b] == u'\\'))
            ++b;
        while (e > b && (seg[e - 1] == u'/' || seg[e - 1] == u'\\'))
            --e;
        if (b == e)
            continue;
        if (!(out.endsWith(u'/') || out.endsWith(u'\\')))
            out += sep;
        out += seg.mid(b, e - b);
    }
    return out;
}

QString basenameFromPath(const QString& path)
{
    QString p = path;
    p.replace(u'\\', u'/');
    while (p.endsWith(u'/'))
        p.chop(1);
    if (p.isEmpty())
        return {};
    const int slash = int(p.lastIndexOf(u'/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

} // namespace morvi::AppPaths
