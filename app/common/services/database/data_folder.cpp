#include "common/services/database/data_folder.h"

#include <mutex>
#include <optional>

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include "common/services/database/database_types.h"
#include "common/services/database/durable_file.h"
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
    // Drive letters ("C:", "C:\x") and other platform forms. No regular expression: the first match
    // on a thread registers its matcher's stack with the loader, and waits while a library loads.
    const bool drive = t.size() >= 2 && t.at(1) == u':' && t.at(0).isLetter() && t.at(0).unicode() < 128;
    return drive || QDir::isAbsolutePath(t);
}

} // namespace

namespace {

#ifdef Q_OS_UNIX
// What a folder looks like from outside: a passed probe holds while none of it changes.
struct FolderStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FolderStamp& o) const
    {
        return device == o.device && inode == o.inode && mode == o.mode && owner == o.owner && group == o.group
            && links == o.links && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec
            && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

std::optional<FolderStamp> stampOf(const QString& folder)
{
    struct stat st{};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FolderStamp{st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid, st.st_nlink, st.st_mtim, st.st_ctim};
}

std::mutex g_probeMutex;
QHash<QString, FolderStamp> g_passedProbes;  // folder -> its stamp right after a passed probe
#endif

} // namespace

bool canWriteDirectory(const QString& folder)
{
#ifdef Q_OS_UNIX
    // The folder is asked for at every request: probe it again only when it has changed since it passed.
    const std::optional<FolderStamp> before = stampOf(folder);
    if (before) {
        std::lock_guard lock(g_probeMutex);
        const auto it = g_passedProbes.constFind(folder);
        if (it != g_passedProbes.cend() && *it == *before)
            return true;
    }
    const bool writable = AppPaths::canWriteFolder(folder, QString::fromLatin1(kWriteProbeName));
    const std::optional<FolderStamp> after = writable ? stampOf(folder) : std::nullopt;
    std::lock_guard lock(g_probeMutex);
    if (after)
        g_passedProbes.insert(folder, *after);
    else
        g_passedProbes.remove(folder);
    return writable;
#else
    return AppPaths::canWriteFolder(folder, QString::fromLatin1(kWriteProbeName));
#endif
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

namespace {

std::mutex g_fallbackMutex;
std::optional<StorageFallback> g_fallback;

bool holdsDatabase(const QString& folder)
{
    return QFileInfo::exists(AppPaths::joinPathSegments({folder, QString::fromLatin1(kDatabaseFileName)}));
}

// Copies a read-only program folder's data into target, whole or not at all: into a staging
// folder first, then moved into place, so a half copy never passes for the user's data.
bool copyProgramData(const QString& programData, const QString& target)
{
    const QString staging = target + QStringLiteral(".copying");
    QDir(staging).removeRecursively();
    if (!copyDirectory(programData, staging)) {
        QDir(staging).removeRecursively();
        return false;
    }
    // Whatever blocked the program folder's probe stays behind.
    const QString probe = AppPaths::joinPathSegments({staging, QString::fromLatin1(kWriteProbeName)});
    QDir(probe).removeRecursively();
    QFile::remove(probe);
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (!QFileInfo::exists(target) && QDir().rename(staging, target))
        return true;
    // The target folder exists (without a database): move the copied entries in beside what it has.
    QDir().mkpath(target);
    bool ok = true;
    const QDir from(staging);
    for (const QFileInfo& e : from.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString destination = AppPaths::joinPathSegments({target, e.fileName()});
        if (QFileInfo::exists(destination) && e.fileName() != QString::fromLatin1(kDatabaseFileName))
            continue;
        QFile::remove(destination);
        ok = (e.isDir() ? QDir().rename(e.filePath(), destination) : QFile::rename(e.filePath(), destination)) && ok;
    }
    QDir(staging).removeRecursively();
    return ok && holdsDatabase(target);
}

} // namespace

std::optional<StorageFallback> storageFallback()
{
    std::lock_guard lock(g_fallbackMutex);
    return g_fallback;
}

namespace {

std::mutex g_moveMutex;
std::function<void(const StorageFallback&)> g_moveListener;
QString g_lastResolved;

QString movedFromPath(const QString& folder)
{
    return AppPaths::joinPathSegments({folder, QString::fromLatin1(kMovedFromName)});
}

// Whether `folder` took the data over from `programData` in an earlier resolution (of this run or one before).
bool tookOverFrom(const QString& folder, const QString& programData)
{
    QFile f(movedFromPath(folder));
    if (f.size() > 64 * 1024 || !f.open(QIODevice::ReadOnly))
        return false;
    return QString::fromUtf8(f.readAll()).trimmed() == programData;
}

// Tells the listener when this resolution's folder is not the one the run used so far.
QString settle(const QString& chosen)
{
    std::function<void(const StorageFallback&)> listener;
    {
        std::lock_guard lock(g_moveMutex);
        const bool moved = !g_lastResolved.isEmpty() && g_lastResolved != chosen;
        g_lastResolved = chosen;
        if (moved)
            listener = g_moveListener;
    }
    if (listener) {
        const std::optional<StorageFallback> fallback = storageFallback();
        listener(fallback.value_or(StorageFallback{QString(), chosen, false, false, false}));
    }
    return chosen;
}

} // namespace

void setDataFolderMoveListener(std::function<void(const StorageFallback&)> listener)
{
    std::lock_guard lock(g_moveMutex);
    g_moveListener = std::move(listener);
}

QString resolveDatabaseDirectory()
{
    const QString userData = AppPaths::joinPathSegments({AppPaths::userFolder(), kData});
    const QString programData = AppPaths::joinPathSegments({AppPaths::programFolder(), kData});
    const QString tempData = AppPaths::joinPathSegments({AppPaths::tempFolder(), kUserFolderName, kData});
    // Data that moved away from the program folder stays where it went: going back would hide every change made
    // since. The user is told at each start where it lives.
    for (const QString& taken : {userData, tempData}) {
        if (!tookOverFrom(taken, programData) || !canWriteDirectory(taken))
            continue;
        const bool programWritable = canWriteDirectory(programData);
        {
            std::lock_guard lock(g_fallbackMutex);
            if (!g_fallback || g_fallback->programData != programData || g_fallback->usedData != taken)
                g_fallback = StorageFallback{programData, taken, true, false, programWritable};
            else
                g_fallback->keptAfterMove = programWritable;
        }
        return settle(taken);
    }
    if (canWriteDirectory(programData))
        return settle(programData);
    // Resolved at every request: the copy and the report happen once per process.
    const bool userWritable = canWriteDirectory(userData);
    const QString chosen = userWritable ? userData : tempData;
    bool known = false;
    {
        std::lock_guard lock(g_fallbackMutex);
        known = g_fallback && g_fallback->programData == programData && g_fallback->usedData == chosen;
    }
    if (known)
        return settle(chosen);
    [&] {
        std::lock_guard lock(g_fallbackMutex);
        // Another thread may have made the move meanwhile.
        if (g_fallback && g_fallback->programData == programData && g_fallback->usedData == chosen)
            return;
        StorageFallback fallback;
        fallback.programData = programData;
        // A read-only program folder with data in it: the data goes along, never an empty database.
        const bool hadData = holdsDatabase(programData);
        if (hadData && !holdsDatabase(chosen)) {
            fallback.copiedExisting = copyProgramData(programData, chosen);
            fallback.copyFailed = !fallback.copiedExisting;
        }
        if (userWritable)
            migrateLegacyDataDirectoryIfNeeded(userData);
        // The chosen folder holds the user's data from now on (unless the program folder's could not come along).
        if (!fallback.copyFailed) {
            const DurableWriteResult marked = writeFileDurably(movedFromPath(chosen), programData.toUtf8());
            if (!marked.ok)
                qWarning().noquote() << "[DatabaseService] cannot mark the data folder" << chosen << marked.error;
        }
        fallback.usedData = chosen;
        g_fallback = fallback;
        qWarning().noquote() << "[DatabaseService] data folder not writable path=" << programData << "using=" << chosen
                             << QStringLiteral("copied=%1 copyFailed=%2")
                                    .arg(fallback.copiedExisting ? "true" : "false", fallback.copyFailed ? "true" : "false");
    }();
    return settle(chosen);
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
