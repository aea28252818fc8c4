#pragma once

#include <QString>
#include <QStringList>

namespace morvi {

// Base folders of the settings file and the data folder.
namespace AppPaths {

// Folder of the running executable; MORVI_PROGRAM_DIR overrides it (tests, portable installs).
QString programFolder();
// The platform's application-data folder: APPDATA when set, else the user's data location
// (~/.local/share on Linux).
QString appDataFolder();
// "morvi-crypto" inside appDataFolder().
QString userFolder();
// "qixview" inside appDataFolder(): where older versions kept their files.
QString legacyUserFolder();
// The system temporary folder.
QString tempFolder();
QString currentFolder();

// Creates the folder (with parents), writes "probe" into probeName inside it, deletes it.
// Any error gives false; never throws.
bool canWriteFolder(const QString& folder, const QString& probeName);

// Joins trimmed, non-empty segments with the platform separator, stripping
// separators at the joints ("C:\x\" + "/data/" -> "C:\x\data" on Windows).
QString joinPathSegments(const QStringList& segments);
// Last name of a path ("a/b/" -> "b"; "///" -> "").
QString basenameFromPath(const QString& path);

} // namespace AppPaths

} // namespace morvi
