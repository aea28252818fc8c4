#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace morvi {

struct DurableWriteResult
{
    bool ok = true;
    QString error;  // the failing step and the system's reason
};

// Replaces the file at `path` by `bytes` so that it holds either the old bytes or all the new ones:
// a temporary file beside it is written (every write checked, short writes continued), flushed and
// synced to disk, closed, and only then renamed over the old file. On any failure the temporary
// file is removed and the old file is left as it was. A new file gets mode 0644; an existing one
// keeps its mode.
DurableWriteResult writeFileDurably(const QString& path, QByteArrayView bytes);

// Moves a file the app cannot read out of the way of its next write, beside it as "<name>.unreadable" (with
// the time in milliseconds added when an earlier one is there); a copy when it cannot be moved. The name it
// was kept under, or empty when it could not be kept.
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
