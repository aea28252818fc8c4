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

// Neither the program folder nor the user folder takes files: the data lives in the temporary folder.
struct StorageFallback
{
    QString programData;
    QString usedData;
};

// Called once, on the resolving thread and outside any lock, the first time a resolution lands in the temporary
// folder; at once when that happened before the listener was set. An empty function removes it.
void setTemporaryDataFolderListener(std::function<void(const StorageFallback&)> listener);

// Creates the folder and writes/removes the probe file; never throws.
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
