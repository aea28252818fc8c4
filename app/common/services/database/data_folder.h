#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

namespace morvi::DataFolder {

// Name of the probe file written to test whether a folder takes files.
inline constexpr const char* kWriteProbeName = ".morvi_direzi_db_write_probe";
inline constexpr const char* kDatabaseFileName = "database.db";

// The data folder: "data" in the program folder when writable, else "data" in the
// user folder (after a one-time take-over of the legacy folder), else in the temp folder.
// Resolved at every call. Thread-agnostic.
QString resolveDatabaseDirectory();

// How the data folder was chosen when the program folder could not take files: where the data
// now lives and whether the program folder's data was copied there.
struct StorageFallback
{
    QString programData;
    QString usedData;
    bool copiedExisting = false;  // the program folder's data now lives in usedData
    bool copyFailed = false;      // it had data that could not be copied
    bool keptAfterMove = false;   // an earlier run moved the data there; it stays though the program folder is writable
};
// Set by the first resolution that fell back; none while the program folder takes files.
std::optional<StorageFallback> storageFallback();

// Name of the file a folder that took the data over from the program folder keeps, holding that folder's path:
// later resolutions stay with it, also once the program folder takes files again.
inline constexpr const char* kMovedFromName = ".morvi_direzi_moved_from";

// Called, on the resolving thread and outside any lock, when a resolution picks another folder than the one
// before it in this process (the data moved while the app ran). One listener; an empty function removes it.
void setDataFolderMoveListener(std::function<void(const StorageFallback&)> listener);

// Creates the folder and writes/removes the probe file; never throws. A folder that passed is
// not probed again while it stays as it was (same file, mode, owner, links and times).
bool canWriteDirectory(const QString& folder);

// Moves (or, when the move fails, copies) the legacy "data" folder to target
// unless target already holds a database file. Failures are ignored.
void migrateLegacyDataDirectoryIfNeeded(const QString& target);

// Recursive copy without following links; false on the first error.
bool copyDirectory(const QString& source, const QString& target);

// Splits a relative path at runs of "/" or "\", trims the parts and drops empty ones.
// Throws DataFolderError for a ".." part or an absolute path.
QStringList relativePathParts(const QString& relativePath);

// Creates (with parents) and returns the folder at relativePath under the data folder.
// Throws DataFolderError when the path is refused or the folder cannot be created.
QString ensureDataSubdirectory(const QString& relativePath);

} // namespace morvi::DataFolder
