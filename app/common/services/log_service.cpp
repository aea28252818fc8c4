/*
 * Keeps the runtime log in memory and passes stored rows on to the database service.
 * recordRuntimeLog() is static: it appends to the service in g_active, or to a process-wide buffer
 * while there is none. init() sets g_active and moves the buffer into the list, while onClose()
 * and the destructor give it up, after which entries are buffered again. Both lists drop their
 * oldest entries beyond kMaxRuntimeLogs.
 */
#include "common/services/log_service.h"

#include <QDebug>

#include "common/services/database_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// Not owned; null before init() and after the service closes.
LogService* g_active = nullptr;
QList<RuntimeLogEntry>& pending()
{
    // A function-local static is built on first use, so logging works even during static
    // initialisation.
    static QList<RuntimeLogEntry> buffer;
    return buffer;
}
bool g_recording = false;

// Serves both the QList buffer and the std::vector behind runtimeLogs. With 1203 entries and a
// limit of 1200 the first 3 go.
template <class List>
void trimOldest(List& list, int max)
{
    const auto limit = static_cast<qsizetype>(max);
    const auto size = static_cast<qsizetype>(list.size());
    if (size > limit)
        list.erase(list.begin(), list.begin() + (size - limit));
}

} // namespace

QString RuntimeLogEntry::defaultLabel(RuntimeLogType type)
{
    switch (type) {
    case RuntimeLogType::info: return QStringLiteral("信息");
    case RuntimeLogType::warning: return QStringLiteral("警告");
    case RuntimeLogType::error: return QStringLiteral("错误");
    case RuntimeLogType::success: return QStringLiteral("成功");
    }
    return {};
}

QColor RuntimeLogEntry::colorOf(RuntimeLogType type)
{
    switch (type) {
    case RuntimeLogType::info: return QColor::fromRgba(0xFF32A5E4);
    case RuntimeLogType::warning: return QColor::fromRgba(0xFFFF5714);
    case RuntimeLogType::error: return QColor::fromRgba(0xFFED201D);
    case RuntimeLogType::success: return QColor::fromRgba(0xFF5ECC89);
    }
    return {};
}

QString RuntimeLogEntry::typeName(RuntimeLogType type)
{
    switch (type) {
    case RuntimeLogType::info: return QStringLiteral("info");
    case RuntimeLogType::warning: return QStringLiteral("warning");
    case RuntimeLogType::error: return QStringLiteral("error");
    case RuntimeLogType::success: return QStringLiteral("success");
    }
    return {};
}

// An unknown level becomes info but keeps its own trimmed label: " debug " gives type info and
// label "debug". A blank level takes the default label of info.
RuntimeLogEntry RuntimeLogEntry::fromLevel(const QString& level, const QString& message, const QDateTime& time)
{
    const QString l = level.trimmed().toUpper();
    RuntimeLogType type = RuntimeLogType::info;
    if (l == QLatin1String("WARN") || l == QLatin1String("WARNING") || l == QStringLiteral("警告"))
        type = RuntimeLogType::warning;
    else if (l == QLatin1String("ERROR") || l == QLatin1String("ERR") || l == QStringLiteral("错误"))
        type = RuntimeLogType::error;
    else if (l == QLatin1String("SUCCESS") || l == QLatin1String("OK") || l == QStringLiteral("成功"))
        type = RuntimeLogType::success;
    RuntimeLogEntry e;
    e.message = message;
    e.type = type;
    e.levelLabel = level.trimmed().isEmpty() ? defaultLabel(type) : level.trimmed();
    e.color = colorOf(type);
    e.time = time;
    return e;
}

QString RuntimeLogEntry::timeLabel() const
{
    return time.toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString RuntimeLogEntry::displayText() const
{
    return u'[' + timeLabel() + QStringLiteral("][") + levelLabel + QStringLiteral("] ") + message;
}

LogService::LogService() = default;

LogService::~LogService()
{
    // Only the instance that is registered gives up the slot, so the end of an older one does not
    // unhook a newer one.
    if (g_active == this)
        g_active = nullptr;
}

LogService& LogService::to()
{
    return find<LogService>();
}

QCoro::Task<void> LogService::init()
{
    // Set before the flush, so that an entry logged while the flush updates the list reaches the
    // service and is not left in the buffer.
    g_active = this;
    // The retention clean-up waits for the first frame (runRetentionCleanup): a busy database
    // must not hold the window back.
    flushPendingRuntimeLogs();
    co_return;
}

QCoro::Task<void> LogService::runRetentionCleanup()
{
    co_await tryCleanupLogs(0);
}

void LogService::onClose()
{
    if (g_active == this)
        g_active = nullptr;
}

QCoro::Task<void> LogService::insert(QString message)
{
    co_await DatabaseService::to().insertLog(message);
}

QCoro::Task<void> LogService::tryCleanupLogs(int attempt)
{
    bool retry = false;
    try {
        co_await DatabaseService::to().cleanupLogs();
    } catch (const DatabaseError& e) {
        // Attempts run from 0 to 2, so a locked database is tried three times, with waits of 300
        // ms and 600 ms between. Any other error ends the clean-up at once.
        retry = e.isSqliteError() && e.isLocked() && attempt < 2;
        if (!retry)
            qDebug().noquote() << "[LogService][cleanup][skip]" << e.message();
    } catch (const std::exception& e) {
        qDebug().noquote() << "[LogService][cleanup][skip]" << QString::fromUtf8(e.what());
    }
    // The wait stands outside the handlers because co_await is not allowed inside a catch block.
    if (retry) {
        co_await sleepFor((attempt + 1) * 300);
        co_await tryCleanupLogs(attempt + 1);
    }
}

void LogService::recordRuntimeLog(const QString& raw)
{
    QString message = raw;
    while (!message.isEmpty() && message.back().isSpace())
        message.chop(1);
    const RuntimeLogEntry entry = RuntimeLogEntry::fromLevel(QStringLiteral("ERROR"), message,
                                                             QDateTime::fromMSecsSinceEpoch(Clock::instance().epochMs()));
    // Recording can set off code that logs again. Such a nested message is dropped here instead of
    // recursing.
    if (g_recording)
        return;
    g_recording = true;
    // Clears the flag on each way out, exceptions included. It is declared after the check above,
    // so a nested call that returns there does not clear the outer call's flag.
    struct Reset
    {
        ~Reset() { g_recording = false; }
    } reset;
    if (message.trimmed().isEmpty())
        return;
    if (!g_active) {
        pending().append(entry);
        trimOldest(pending(), kMaxRuntimeLogs);
        return;
    }
    g_active->appendRuntimeLog(entry);
}

void LogService::appendRuntimeLog(RuntimeLogEntry entry)
{
    runtimeLogs.update([&](std::vector<RuntimeLogEntry>& list) {
        list.push_back(std::move(entry));
        trimOldest(list, kMaxRuntimeLogs);
    });
}

void LogService::flushPendingRuntimeLogs()
{
    // The buffer is copied and emptied before the list is touched, so the same entries cannot be
    // added twice.
    const QList<RuntimeLogEntry> copy = pending();
    pending().clear();
    if (copy.isEmpty())
        return;
    runtimeLogs.update([&](std::vector<RuntimeLogEntry>& list) {
        for (const RuntimeLogEntry& e : copy)
            list.push_back(e);
        trimOldest(list, kMaxRuntimeLogs);
    });
}

// Returns copies, oldest first; a blank search returns them all.
QList<RuntimeLogEntry> LogService::buildRuntimeLogs(const QString& search) const
{
    const QString q = search.trimmed().toLower();
    QList<RuntimeLogEntry> out;
    for (const RuntimeLogEntry& e : runtimeLogs.items()) {
        if (q.isEmpty()) {
            out.append(e);
            continue;
        }
        // The type name is part of the searched text, so "warn" finds an entry whose label is
        // Chinese. The time is too: "09:05" finds entries of that minute.
        const QString hay = (e.levelLabel + u' ' + RuntimeLogEntry::typeName(e.type) + u' ' + e.timeLabel() + u' '
                             + e.message)
                                .toLower();
        if (hay.contains(q))
            out.append(e);
    }
    return out;
}

void LogService::clearRuntimeLogs()
{
    runtimeLogs.clear();
}

int LogService::pendingCount()
{
    return int(pending().size());
}

void LogService::discardPending()
{
    pending().clear();
}

} // namespace morvi
