#include "common/services/database/data_folder.h"

#include <mutex>

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "common/services/database/database_types.h"
#include "common/utils/app_paths.h"

namespace morvi::DataFolder {

namespace {

const QString kData = QStringLiteral("data");
const QString kUserFolderName = QStringLiteral("morvi-crypto");

bool looksAbsolute(const QString& path)
{
    const QString t = path.trimmed();
    if (t.startsWith(u'/') || t.startsWith(u'\\'))
        return true;
    // Drive letters ("C:", "C:\x") and other platform forms.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    return drive.match(t).hasMatch() || QDir::isAbsolutePath(t);
}

} // namespace

bool canWriteDirectory(const QString& folder)
{
    return AppPaths::canWriteFolder(folder, QString::fromLatin1(kWriteProbeName));
}

bool copyDirectory(const QString& source, const QString& target)
{
    if (!QDir().mkpath(target))
        return false;
    const QDir src(source);
    if (!src.exists())
        return false;
    const QFileInfoList entries =
        src.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString name = AppPaths::basenameFromPath(entry.filePath());
        if (name.isEmpty())
            continue;
        const QString destination = AppPaths::joinPathSegments({target, name});
        if (entry.isSymLink())
            continue;
        if (entry.isDir()) {
            if (!copyDirectory(entry.filePath(), destination))
                return false;
        } else if (entry.isFile()) {
            if (QFileInfo::exists(destination) && !QFile::remove(destination))
                return false;
            if (!QFile::copy(entry.filePath(), destination))
                return false;
        }
    }
    return true;
}

void migrateLegacyDataDirectoryIfNeeded(const QString& target)
{
    if (QFileInfo::exists(AppPaths::joinPathSegments({target, QString::fromLatin1(kDatabaseFileName)})))
        return;
    const QString legacy = AppPaths::joinPathSegments({AppPaths::legacyUserFolder(), kData});
    if (!QFileInfo(legacy).isDir())
        return;
    const QString parent = QFileInfo(target).absolutePath();
    QDir().mkpath(parent);
    if (QDir().rename(legacy, target))
        return;
    copyDirectory(legacy, target); // a partial copy is retried at the next resolution
}

QString resolveDatabaseDirectory()
{
    const QString userData = AppPaths::joinPathSegments({AppPaths::userFolder(), kData});
    const QString programData = AppPaths::joinPathSegments({AppPaths::programFolder(), kData});
    if (canWriteDirectory(programData))
        return programData;
    migrateLegacyDataDirectoryIfNeeded(userData);
    const QString chosen = canWriteDirectory(userData)
        ? userData
        : AppPaths::joinPathSegments({AppPaths::tempFolder(), kUserFolderName, kData});
    // Resolved at every request: say it once per process, not at every sub-folder.
    static std::once_flag reported;
    std::call_once(reported, [&] {
        qWarning().noquote() << "[DatabaseService] data folder not writable path=" << programData
                             << "using=" << chosen;
    });
    return chosen;
}

QStringList relativePathParts(const QString& relativePath)
{
    if (looksAbsolute(relativePath))
        throw DataFolderError(QStringLiteral("absolute path refused for a data sub-folder: %1").arg(relativePath));
    static const QRegularExpression separators(QStringLiteral("[/\\\\]+"));
    QStringList parts;
    for (const QString& raw : relativePath.split(separators)) {
        const QString part = raw.trimmed();
        if (part.isEmpty())
            continue;
        if (part == QLatin1String(".."))
            throw DataFolderError(QStringLiteral("\"..\" refused in a data sub-folder: %1").arg(relativePath));
        parts << part;
    }
    return parts;
}

QString ensureDataSubdirectory(const QString& relativePath)
{
    const QStringList parts = relativePathParts(relativePath);
    QStringList segments{resolveDatabaseDirectory()};
    segments += parts;
    const QString folder = AppPaths::joinPathSegments(segments);
    if (!QDir().mkpath(folder))
        throw DataFolderError(QStringLiteral("cannot create folder: %1").arg(folder));
    return folder;
}

} // namespace morvi::DataFolder
