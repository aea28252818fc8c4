#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/database/durable_file.h"

namespace morvi {

class AsyncCompleter;

// Writes workspace files off the UI thread, one write per file at a time, each through a temporary file renamed
// over the old one. A write starts on the next turn of the event loop; one asked for before it starts, or while
// one of the same file runs, replaces the write still waiting, so the file always ends holding the newest bytes
// and edits of one turn share one write. Every caller learns the result of the write that carried its bytes or
// newer ones.
class BlueprintWorkspaceFileWriter
{
public:
    BlueprintWorkspaceFileWriter();
    ~BlueprintWorkspaceFileWriter();

    QCoro::Task<DurableWriteResult> write(QString path, QByteArray bytes);
    // The bytes are made on the worker, just before the write (only the newest waiting producer runs), appended
    // to an empty buffer the worker thread keeps between writes; the producer must only read values no one
    // changes meanwhile.
    using Producer = std::function<void(std::string&)>;
    QCoro::Task<DurableWriteResult> write(QString path, Producer produce);
    // Waits until no write is running or waiting.
    QCoro::Task<void> flush();
    int pendingCount() const { return int(m_slots.size()); }

private:
    struct Slot;
    void schedule(const QString& path);
    void start(const QString& path);

    QHash<QString, std::shared_ptr<Slot>> m_slots;
    std::shared_ptr<bool> m_alive;
};

} // namespace morvi
