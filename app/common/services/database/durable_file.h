#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace morvi {

struct DurableWriteResult
{
    bool ok = true;
    QString error;  // the failing step and the system's reason
    bool nameTaken = false;  // writeNewFileDurably: a file of that name is there, and was kept
};

// Replaces the file at `path` by `bytes` so that it holds either the old bytes or all the new ones:
// a temporary file beside it is written (every write checked, short writes continued), flushed and
// synced to disk, closed, and only then renamed over the old file. On any failure the temporary
// file is removed and the old file is left as it was. A new file gets mode 0644; an existing one
// keeps its mode.
DurableWriteResult writeFileDurably(const QString& path, QByteArrayView bytes);

// As writeFileDurably, for a file that must not replace one: when a file of that name is there (or
// appears meanwhile) it is kept, nothing is written, and the result says the name is taken. A new file
// gets mode 0644.
DurableWriteResult writeNewFileDurably(const QString& path, QByteArrayView bytes);

// As writeFileDurably, for a file only its owner may read (secrets): owner-only (0600) from the moment it
// exists, whatever the old file's mode.
DurableWriteResult writePrivateFileDurably(const QString& path, QByteArrayView bytes);

// Moves a file the app cannot read out of the way of its next write, beside it as "<name>.unreadable-<ms>"
// (the time in milliseconds; a count added when that name is taken), never over an earlier one; a copy when
// it cannot be moved. The name it was kept under, or empty when it could not be kept.
QString keepUnreadableFileAside(const QString& path);

// For tests: the steps of the writer a fault can be put on, as a full or failing disk would answer.
enum class DurableWriteStep
{
    none,
    create,
    write,  // after half the bytes
    sync,
    rename,
};
// For tests: every write whose path contains `pathPart` fails at `step` with the system error `code`
// (ENOSPC by default) until it is set back to none. Nothing in the app sets it.
void setDurableWriteFaultForTests(DurableWriteStep step, const QString& pathPart = {}, int code = 0);

} // namespace morvi
