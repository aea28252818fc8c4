/*
 * Appends JSON lines to one file per mount and moves a file to the archive folder once it is large
 * enough. Both append methods go through write(), which takes the path and quoted id from a cache,
 * builds the whole line in memory and writes it to a file kept open in m_open. The open files,
 * cached paths and last type are shared by all mounts and changed without a lock, so calls on one
 * object must not overlap. A failure closes the file and is reported as false, not thrown.
 */
#include "blueprint_app/services/blueprint_mount_log.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/services/database/data_folder.h"
#include "global/clock.h"

namespace morvi {

// An empty folder means the data folder's "blueprint" subdirectory, looked up at each use and not
// here.
BlueprintMountLog::BlueprintMountLog(QString folder)
    : m_folderOverride(std::move(folder))
{
}

// Works on UTF-16 units and keeps the length: "a:b/1" becomes "a_b_1", and a character stored as a
// surrogate pair becomes two underscores.
QString BlueprintMountLog::safeLogFileName(const QString& mountId)
{
    QString out = mountId;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!ok)
            c = u'_';
    }
    return out.isEmpty() ? QStringLiteral("unknown") : out;
}

QString BlueprintMountLog::logFolder() const
{
    const QString base = m_folderOverride.isEmpty() ? DataFolder::ensureDataSubdirectory(QStringLiteral("blueprint"))
                                                    : m_folderOverride;
    return QDir(base).filePath(QStringLiteral("mount_logs"));
}

QString BlueprintMountLog::fileIn(const QString& base, const QString& mountId)
{
    return QDir(QDir(base).filePath(QStringLiteral("mount_logs"))).filePath(safeLogFileName(mountId) + QStringLiteral(".jsonl"));
}

QString BlueprintMountLog::currentFile(const QString& mountId) const
{
    return QDir(logFolder()).filePath(safeLogFileName(mountId) + QStringLiteral(".jsonl"));
}

// The base folder is asked for on each append, so a changed data folder takes effect at once: the
// cached paths are dropped and made again. The returned reference stays valid until that happens,
// since a map's entries do not move.
const BlueprintMountLog::MountFile& BlueprintMountLog::appendPath(const QString& mountId)
{
    QString base = m_folderOverride.isEmpty() ? DataFolder::ensureDataSubdirectory(QStringLiteral("blueprint"))
                                              : m_folderOverride;
    if (base != m_pathsBase) {
        m_paths.clear();
        m_pathsBase = std::move(base);
    }
    auto it = m_paths.find(mountId);
    if (it == m_paths.end()) {
        std::string quotedId;
        // The id is escaped once per mount here, so that write() can copy it as finished JSON
        // text.
        appendJsonString(quotedId, mountId.toStdString());
        it = m_paths.emplace(mountId, MountFile{fileIn(m_pathsBase, mountId), std::move(quotedId)}).first;
    }
    return it->second;
}

QString BlueprintMountLog::archiveFolder() const
{
    return QDir(logFolder()).filePath(QStringLiteral("archive"));
}

// Defined here because the header only declares QFile, and destroying the map of unique_ptr needs
// the full type.
BlueprintMountLog::~BlueprintMountLog() = default;

bool BlueprintMountLog::append(const QString& mountId, const QString& type, const JsonObject& payload)
{
    return write(mountId, type, [&](std::string& line) { appendJson(line, payload); }, 0);
}

// The text goes into the line unchecked. It must be one valid JSON value without raw line breaks,
// or the file is no longer one entry per line.
bool BlueprintMountLog::appendText(const QString& mountId, const QString& type, std::string_view payloadJson)
{
    return write(mountId, type, [&](std::string& line) { line += payloadJson; }, payloadJson.size());
}

bool BlueprintMountLog::write(const QString& mountId, const QString& type,
                              const std::function<void(std::string&)>& writePayload, std::size_t payloadBytes)
{
    // Declared outside the try block so that the handler knows which file to drop; it is still
    // empty when the path itself could not be made.
    QString path;
    try {
        // {"timeMs","mountId","type","payload"} as the JSON writer writes that map, and the line's end.
        const MountFile& mountFile = appendPath(mountId);
        path = mountFile.path;
        if (type != m_lastType) {
            m_lastType = type;
            m_lastQuotedType.clear();
            appendJsonString(m_lastQuotedType, type.toStdString());
        }
        std::string line;
        // 64 covers the fixed parts and the time: the keys and punctuation take 42 bytes and a
        // 13-digit millisecond time makes it 55. It only saves reallocations; a longer line still
        // fits.
        line.reserve(payloadBytes + mountFile.quotedId.size() + m_lastQuotedType.size() + 64);
        line += "{\"timeMs\":";
        appendJson(line, Json(Clock::instance().epochMs()));
        line += ",\"mountId\":";
        line += mountFile.quotedId;
        line += ",\"type\":";
        line += m_lastQuotedType;
        line += ",\"payload\":";
        writePayload(line);
        line += "}\n";
        auto open = m_open.find(path);
        if (open == m_open.end()) {
            auto file = std::make_unique<QFile>(path);
            // One line, one write: no buffer in between. The folder is made when the file cannot be opened without it.
            constexpr auto mode = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered;
            if (!file->open(mode)) {
                if (!QDir().mkpath(QFileInfo(path).absolutePath()))
                    throw std::runtime_error("cannot create " + QFileInfo(path).absolutePath().toStdString());
                if (!file->open(mode))
                    throw std::runtime_error(file->errorString().toStdString());
            }
            // A file left from an earlier run already has content, so the count starts from its
            // real size and not from zero.
            const qint64 size = file->size();
            open = m_open.emplace(path, OpenFile{std::move(file), size}).first;
        }
        OpenFile& entry = open->second;
        QFile& file = *entry.file;
        // A short write counts as a failure too, not only an error result.
        if (file.write(line.data(), qint64(line.size())) != qint64(line.size()))
            throw std::runtime_error(file.errorString().toStdString());
        // The size is counted from the appends; the file itself is asked only once the count reaches the limit.
        entry.size += qint64(line.size());
        // With the count at 5,242,700, a line of 200 bytes gives 5,242,900, which passes the limit
        // of 5,242,880. The real size then replaces the count, and the file is archived only if
        // that size has reached the limit as well.
        if (entry.size >= archiveBytes)
            entry.size = file.size();
        if (entry.size >= archiveBytes) {
            // Erasing closes the file before the rename, which Windows commonly refuses for an
            // open file. The next append then starts a new file at the same path.
            m_open.erase(open);
            archive(path, mountId);
        }
        return true;
    } catch (const std::exception& e) {
        // The next append opens the file again.
        if (!path.isEmpty())
            m_open.erase(path);
        qDebug().noquote() << QStringLiteral("写入蓝图挂载运行日志失败: ") + QString::fromUtf8(e.what());
        return false;
    }
}

void BlueprintMountLog::close(const QString& mountId)
{
    m_open.erase(currentFile(mountId));
}

// Expects the file to be closed already. A failed rename leaves it where it was and does not turn
// the append into a failure, as its line is already written.
void BlueprintMountLog::archive(const QString& file, const QString& mountId) const
{
    const QString folder = archiveFolder();
    QDir().mkpath(folder);
    const QString safe = safeLogFileName(mountId);
    QString target = QDir(folder).filePath(safe + u'_' + archiveStamp(Clock::instance().epochUs()) + QStringLiteral(".jsonl"));
    // Two archives within one microsecond: the later one is numbered instead of taking the earlier one's place.
    const QString base = target.chopped(6);
    for (int n = 1; QFile::exists(target); ++n)
        target = base + u'_' + QString::number(n) + QStringLiteral(".jsonl");
    if (!QFile::rename(file, target))
        qDebug().noquote() << "[BlueprintMountLog] could not archive" << file;  // the next append tries again
}

QString BlueprintMountLog::archiveStamp(qint64 epochUs)
{
    // Rounds down for times before 1970 as well, which keeps the rest between 0 and 999: -1 gives
    // ms -1 and us 999, where plain division would give 0 and -1.
    const qint64 ms = epochUs >= 0 ? epochUs / 1000 : -((-epochUs + 999) / 1000);
    const int us = int(epochUs - ms * 1000);
    QString stamp = QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-ddTHHmmsszzz"));
    // Padded to three digits so that the stamp keeps its width: 1,500,042 microseconds give ms
    // 1500 and the suffix "042".
    if (us != 0)
        stamp += QStringLiteral("%1").arg(us, 3, 10, QLatin1Char('0'));
    return stamp;
}

} // namespace morvi
