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

} // namespace morvi
