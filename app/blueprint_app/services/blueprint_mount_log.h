#pragma once

#include <functional>
#include <memory>
#include <map>
#include <string>
#include <string_view>

#include <QString>

#include "global/json.h"

class QFile;

namespace morvi {

// The run log of each trade mount: one JSON line per entry in "mount_logs/<safe id>.jsonl" under the data
// folder's "blueprint" folder, moved to "mount_logs/archive/<safe id>_<local time>.jsonl" once it reaches 5 MiB;
// archives are never deleted. Appends of one mount are written in the order they were made; a failed
// append loses that entry only. A mount's file stays open between appends (each line is still one unbuffered
// write) until it is archived or closed.
class BlueprintMountLog
{
public:
    static constexpr qint64 archiveBytes = 5'242'880;

    // `folder` overrides the "blueprint" folder (tests).
    explicit BlueprintMountLog(QString folder = {});
    ~BlueprintMountLog();
    BlueprintMountLog(const BlueprintMountLog&) = delete;
    BlueprintMountLog& operator=(const BlueprintMountLog&) = delete;

    // Writes {"timeMs","mountId","type","payload"} as one line; false (with a debug line) when it failed.
    bool append(const QString& mountId, const QString& type, const JsonObject& payload);
    // The same with the payload given as its JSON text.
    bool appendText(const QString& mountId, const QString& type, std::string_view payloadJson);
    // Closes the mount's file (a stopped mount); the next append opens it again.
    void close(const QString& mountId);

    QString currentFile(const QString& mountId) const;
    QString archiveFolder() const;
    // The id with every character outside A-Z, a-z, 0-9, "_" and "-" replaced by "_"; "unknown" when empty.
    static QString safeLogFileName(const QString& mountId);
    // Local time of an archive without ":" and ".": 2025-03-04T091502123, plus the microseconds when not zero.
    static QString archiveStamp(qint64 epochUs);

private:
    QString logFolder() const;
    static QString fileIn(const QString& base, const QString& mountId);
    // A mount's current file and its id as JSON text.
    struct MountFile
    {
        QString path;
        std::string quotedId;
    };
    // The mount's current file, made once for each folder the log is in.
    const MountFile& appendPath(const QString& mountId);
    void archive(const QString& file, const QString& mountId) const;
    // payloadBytes: the payload's length when known ahead, else 0.
    bool write(const QString& mountId, const QString& type, const std::function<void(std::string&)>& writePayload,
               std::size_t payloadBytes);

    QString m_folderOverride;
    // The open files, by path, with their size as of the last append.
    struct OpenFile
    {
        std::unique_ptr<QFile> file;
        qint64 size = 0;
    };
    std::map<QString, OpenFile> m_open;
    // The folder the paths below are in, and each mount's current file there.
    QString m_pathsBase;
    std::map<QString, MountFile> m_paths;
    // The type of the last append and its JSON text.
    QString m_lastType;
    std::string m_lastQuotedType;
};

} // namespace morvi
