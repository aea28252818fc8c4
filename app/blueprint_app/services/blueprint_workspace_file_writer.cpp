#include "blueprint_app/services/blueprint_workspace_file_writer.h"

#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include "global/async_completer.h"

namespace morvi {

struct BlueprintWorkspaceFileWriter::Slot
{
    bool running = false;
    std::function<QByteArray()> waiting;
    // Callers whose bytes the running write carries, and those of the waiting write.
    std::vector<std::pair<std::shared_ptr<AsyncCompleter>, std::shared_ptr<DurableWriteResult>>> runningWaiters;
    std::vector<std::pair<std::shared_ptr<AsyncCompleter>, std::shared_ptr<DurableWriteResult>>> waitingWaiters;
};

BlueprintWorkspaceFileWriter::BlueprintWorkspaceFileWriter()
    : m_alive(std::make_shared<bool>(true))
{
}

BlueprintWorkspaceFileWriter::~BlueprintWorkspaceFileWriter()
{
    *m_alive = false;
}

QCoro::Task<DurableWriteResult> BlueprintWorkspaceFileWriter::write(QString path, QByteArray bytes)
{
    std::function<QByteArray()> produce = [bytes = std::move(bytes)] { return bytes; };
    const DurableWriteResult result = co_await write(std::move(path), std::move(produce));
    co_return result;
}

QCoro::Task<DurableWriteResult> BlueprintWorkspaceFileWriter::write(QString path, std::function<QByteArray()> produce)
{
    path = QDir::cleanPath(path);
    std::shared_ptr<Slot>& slot = m_slots[path];
    if (!slot)
        slot = std::make_shared<Slot>();
    auto done = std::make_shared<AsyncCompleter>();
    auto result = std::make_shared<DurableWriteResult>();
    slot->waiting = std::move(produce);
    slot->waitingWaiters.emplace_back(done, result);
    if (!slot->running)
        start(path);
    co_await done->wait();
    co_return *result;
}

void BlueprintWorkspaceFileWriter::start(const QString& path)
{
    std::shared_ptr<Slot> slot = m_slots.value(path);
    if (!slot || slot->running || !slot->waiting)
        return;
    slot->running = true;
    std::function<QByteArray()> produce = std::move(slot->waiting);
    slot->waiting = nullptr;
    slot->runningWaiters = std::move(slot->waitingWaiters);
    slot->waitingWaiters.clear();
    auto* watcher = new QFutureWatcher<DurableWriteResult>;
    std::weak_ptr<bool> alive = m_alive;
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, alive, watcher, path, slot] {
        const DurableWriteResult outcome = watcher->result();
        watcher->deleteLater();
        auto waiters = std::move(slot->runningWaiters);
        slot->runningWaiters.clear();
        slot->running = false;
        if (!alive.expired()) {
            if (slot->waiting)
                start(path);
            else if (m_slots.value(path) == slot)
                m_slots.remove(path);
        }
        for (auto& [completer, result] : waiters) {
            *result = outcome;
            completer->complete();
        }
    });
    watcher->setFuture(QtConcurrent::run([path, produce = std::move(produce)] {
        const QByteArray bytes = produce();
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent))
            return DurableWriteResult{false, QStringLiteral("cannot create folder ") + parent};
        return writeFileDurably(path, bytes);
    }));
}

QCoro::Task<void> BlueprintWorkspaceFileWriter::flush()
{
    while (!m_slots.isEmpty()) {
        const auto slot = m_slots.begin().value();
        auto done = std::make_shared<AsyncCompleter>();
        auto result = std::make_shared<DurableWriteResult>();
        if (slot->waiting)
            slot->waitingWaiters.emplace_back(done, result);
        else if (slot->running)
            slot->runningWaiters.emplace_back(done, result);
        else {
            m_slots.erase(m_slots.begin());
            continue;
        }
        co_await done->wait();
    }
}

} // namespace morvi
