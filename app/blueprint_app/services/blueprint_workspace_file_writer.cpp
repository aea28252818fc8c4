/*
 * Queues writes per file on the event loop thread and runs the producing and writing on a worker
 * pool. A path with outstanding work has a slot in the hash, holding at most one running and one
 * waiting write. A request fills the waiting place, a zero-delay timer moves it to the running
 * place, and the completion handler then starts whatever came in meanwhile or drops the slot.
 * Slots carry no lock, so requests, timers and completions must all happen on one thread; the
 * worker is handed only a path and a producer.
 */
#include "blueprint_app/services/blueprint_workspace_file_writer.h"

#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "global/async_completer.h"
#include "global/thread_pools.h"

namespace morvi {

// With write A running, requests B and C leave both callers in waitingWaiters but only C's
// producer in waiting, so B's caller hears the result of C's write.
struct BlueprintWorkspaceFileWriter::Slot
{
    bool running = false;
    bool scheduled = false;
    Producer waiting;
    QFuture<DurableWriteResult> future;  // of the running write
    // Callers whose bytes the running write carries, and those of the waiting write.
    std::vector<std::pair<std::shared_ptr<AsyncCompleter>, std::shared_ptr<DurableWriteResult>>> runningWaiters;
    std::vector<std::pair<std::shared_ptr<AsyncCompleter>, std::shared_ptr<DurableWriteResult>>> waitingWaiters;
};

// Timers and completion handlers hold weak references to this flag and test expired(), so what
// tells them the writer is gone is the release of the pointer, not the value stored in it.
BlueprintWorkspaceFileWriter::BlueprintWorkspaceFileWriter()
    : m_alive(std::make_shared<bool>(true))
{
}

namespace {

DurableWriteResult produceAndWrite(const QString& path, const BlueprintWorkspaceFileWriter::Producer& produce)
{
    // Kept between writes: a document's text is made without growing a fresh buffer page by page.
    thread_local std::string buffer;
    // 16u << 20 is 16,777,216 bytes. clear() keeps the capacity, so without this bound one huge
    // document would hold its memory for as long as the pool thread lives.
    constexpr std::size_t kKeptCapacity = 16u << 20;
    buffer.clear();
    produce(buffer);
    const QString parent = QFileInfo(path).absolutePath();
    DurableWriteResult result = QDir().mkpath(parent)
                                    ? writeFileDurably(path, QByteArrayView(buffer.data(), qsizetype(buffer.size())))
                                    : DurableWriteResult{false, QStringLiteral("cannot create folder ") + parent};
    if (buffer.capacity() > kKeptCapacity)
        std::string().swap(buffer);
    return result;
}

} // namespace

BlueprintWorkspaceFileWriter::~BlueprintWorkspaceFileWriter()
{
    *m_alive = false;
    // Bytes still waiting reach the disk before the writer goes, after the running write of their file, and
    // their callers hear how it went.
    const auto pending = m_slots;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        const std::shared_ptr<Slot>& slot = it.value();
        if (!slot->waiting)
            continue;
        // Without this wait the older write could finish after the newer one and leave old bytes
        // in the file.
        if (slot->running)
            slot->future.waitForFinished();
        const DurableWriteResult outcome = produceAndWrite(it.key(), slot->waiting);
        slot->waiting = nullptr;
        auto waiters = std::move(slot->waitingWaiters);
        slot->waitingWaiters.clear();
        for (auto& [completer, result] : waiters) {
            *result = outcome;
            completer->complete();
        }
    }
}

QCoro::Task<DurableWriteResult> BlueprintWorkspaceFileWriter::write(QString path, QByteArray bytes)
{
    Producer produce = [bytes = std::move(bytes)](std::string& out) { out.append(bytes.constData(), std::size_t(bytes.size())); };
    auto writing = write(std::move(path), std::move(produce));
    const DurableWriteResult result = co_await std::move(writing);
    co_return result;
}

QCoro::Task<DurableWriteResult> BlueprintWorkspaceFileWriter::write(QString path, Producer produce)
{
    path = QDir::cleanPath(path);
    // A reference into the hash, which other calls may change while this one is suspended, so it
    // must not be used after the co_await below.
    std::shared_ptr<Slot>& slot = m_slots[path];
    if (!slot)
        slot = std::make_shared<Slot>();
    auto done = std::make_shared<AsyncCompleter>();
    auto result = std::make_shared<DurableWriteResult>();
    // The producer is replaced while the waiters add up. A running write needs no timer, because
    // its completion handler starts the waiting one.
    slot->waiting = std::move(produce);
    slot->waitingWaiters.emplace_back(done, result);
    if (!slot->running)
        schedule(path);
    co_await done->wait();
    co_return *result;
}

void BlueprintWorkspaceFileWriter::schedule(const QString& path)
{
    const std::shared_ptr<Slot> slot = m_slots.value(path);
    if (!slot || slot->scheduled)
        return;
    slot->scheduled = true;
    std::weak_ptr<bool> alive = m_alive;
    // The slot is captured by value so its flag can be cleared even when the writer is gone;
    // `this` may be used only after the check.
    QTimer::singleShot(0, [this, alive, path, slot] {
        slot->scheduled = false;
        if (!alive.expired())
            start(path);
    });
}

void BlueprintWorkspaceFileWriter::start(const QString& path)
{
    std::shared_ptr<Slot> slot = m_slots.value(path);
    if (!slot || slot->running || !slot->waiting)
        return;
    slot->running = true;
    Producer produce = std::move(slot->waiting);
    // A moved-from std::function has an unspecified state, and a null producer is what marks the
    // waiting place as empty.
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
        // The writer's state is settled before callers are told: completing one may run code that
        // asks for another write or destroys the writer, so nothing after this block touches
        // `this`.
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
    slot->future = QtConcurrent::run(&ThreadPools::files(), [path, produce = std::move(produce)] { return produceAndWrite(path, produce); });
    // Set after the connection is made, so that even a write that ends at once is reported.
    watcher->setFuture(slot->future);
}

QCoro::Task<void> BlueprintWorkspaceFileWriter::flush()
{
    // Each round joins the waiters of one slot and then looks at the hash afresh, so writes
    // requested during the flush are waited for too.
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
