/*
 * Picks the folder that holds the database and makes sub-folders under it.
 * resolveDatabaseDirectory probes the program folder, then the user folder after trying to take
 * over legacy data, and falls back to the temporary folder. ensureDataSubdirectory checks the
 * relative path, resolves the data folder afresh and creates the result. The first fall to the
 * temporary folder is kept in mutex-guarded state, so a listener hears of it whether it was set
 * before or after.
 */
#include "common/services/database/data_folder.h"

#include <functional>
#include <mutex>
#include <optional>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/services/database/database_types.h"
#include "common/utils/app_paths.h"

namespace morvi::DataFolder {

namespace {

const QString kData = QStringLiteral("data");
const QString kUserFolderName = QStringLiteral("morvi-crypto");

bool looksAbsolute(const QString& path)
{
    // Trimmed because relativePathParts trims its parts too: untrimmed, " /logs" would count as
    // relative and yield "logs".
    const QString t = path.trimmed();
    if (t.startsWith(u'/') || t.startsWith(u'\\'))
        return true;
    // Drive letters ("C:", "C:\x") and other platform forms. No regular expression: the first match
    // on a thread registers its matcher's stack with the loader, and waits while a library loads.
    const bool drive = t.size() >= 2 && t.at(1) == u':' && t.at(0).isLetter() && t.at(0).unicode() < 128;
    return drive || QDir::isAbsolutePath(t);
}

} // namespace

bool canWriteDirectory(const QString& folder)
{
    return AppPaths::canWriteFolder(folder, QString::fromLatin1(kWriteProbeName));
}

bool copyDirectory(const QString& source, const QString& target)
{
    // The target is made before the source is checked, so a false result can leave an empty or
    // half-filled target behind.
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
        // Tested before isDir(), which follows links: a link to a parent folder would otherwise
        // recurse without end.
        if (entry.isSymLink())
            continue;
        if (entry.isDir()) {
            if (!copyDirectory(entry.filePath(), destination))
                return false;
        } else if (entry.isFile()) {
            // QFile::copy does not overwrite, so a file left by an earlier partial copy has to go
            // first.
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
    // A rename can fail, for instance across volumes; the copy below then leaves the legacy folder
    // in place.
    if (QDir().rename(legacy, target))
        return;
    copyDirectory(legacy, target); // a partial copy is retried at the next resolution
}

namespace {

std::mutex g_temporaryMutex;
std::optional<StorageFallback> g_temporary;
std::function<void(const StorageFallback&)> g_temporaryListener;

// The first resolution that lands in the temporary folder is told to the listener (or kept for it).
void noteTemporaryFolder(const QString& programData, const QString& tempData)
{
    std::function<void(const StorageFallback&)> listener;
    StorageFallback fallback;
    {
        std::lock_guard lock(g_temporaryMutex);
        if (g_temporary)
            return;
        g_temporary = StorageFallback{programData, tempData};
        fallback = *g_temporary;
        // Copied under the lock and called after its release: a listener that calls
        // setTemporaryDataFolderListener would otherwise block on the mutex this thread already
        // holds.
        listener = g_temporaryListener;
    }
    qWarning().noquote() << "[DatabaseService] no writable data folder path=" << programData << "using=" << tempData;
    if (listener)
        listener(fallback);
}

} // namespace

void setTemporaryDataFolderListener(std::function<void(const StorageFallback&)> listener)
{
    std::optional<StorageFallback> already;
    {
        // Storing the listener and reading the fallback under one lock leaves no gap in which a
        // first fallback goes unreported.
        std::lock_guard lock(g_temporaryMutex);
        g_temporaryListener = listener;
        already = g_temporary;
    }
    if (listener && already)
        listener(*already);
}

QString resolveDatabaseDirectory()
{
    const QString userData = AppPaths::joinPathSegments({AppPaths::userFolder(), kData});
    const QString programData = AppPaths::joinPathSegments({AppPaths::programFolder(), kData});
    if (canWriteDirectory(programData))
        return programData;
    // Runs before the probe, which creates the folder and could so make the rename fail.
    migrateLegacyDataDirectoryIfNeeded(userData);
    if (canWriteDirectory(userData))
        return userData;
    const QString tempData = AppPaths::joinPathSegments({AppPaths::tempFolder(), kUserFolderName, kData});
    noteTemporaryFolder(programData, tempData);
    return tempData;
}

QStringList relativePathParts(const QString& relativePath)
{
    if (looksAbsolute(relativePath))
        throw DataFolderError(QStringLiteral("absolute path refused for a data sub-folder: %1").arg(relativePath));
    QStringList parts;
    qsizetype from = 0;
    for (qsizetype i = 0; i <= relativePath.size(); ++i) {
        if (i < relativePath.size() && relativePath.at(i) != u'/' && relativePath.at(i) != u'\\')
            continue;
        const QString part = relativePath.mid(from, i - from).trimmed();
        from = i + 1;
        if (part.isEmpty())
            continue;
        // Compared after trimming, so " .. " is refused as well, while a name such as "a..b"
        // passes.
        if (part == QLatin1String(".."))
            throw DataFolderError(QStringLiteral("\"..\" refused in a data sub-folder: %1").arg(relativePath));
        parts << part;
    }
    return parts;
}

QString ensureDataSubdirectory(const QString& relativePath)
{
    // Checked first, so a refused path throws before any folder is probed or migrated. An empty
    // path has no parts and gives the data folder itself.
    const QStringList parts = relativePathParts(relativePath);
    QStringList segments{resolveDatabaseDirectory()};
    segments += parts;
    const QString folder = AppPaths::joinPathSegments(segments);
    if (!QDir().mkpath(folder))
        throw DataFolderError(QStringLiteral("cannot create folder: %1").arg(folder));
    return folder;
}

} // namespace morvi::DataFolder
