#pragma once

#include <QColor>
#include <QDateTime>

#include <QCoro/QCoroTask>

#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

enum class RuntimeLogType { info, warning, error, success };

struct RuntimeLogEntry
{
    QString message;
    RuntimeLogType type = RuntimeLogType::info;
    QString levelLabel;
    QColor color;
    QDateTime time;

    static RuntimeLogEntry fromLevel(const QString& level, const QString& message, const QDateTime& time);
    static QString defaultLabel(RuntimeLogType type);
    static QColor colorOf(RuntimeLogType type);
    static QString typeName(RuntimeLogType type);  // "info", "warning", ...

    // 09:05:03.007
    QString timeLabel() const;
    // "[09:05:03.007][ERROR] message"
    QString displayText() const;
};

// Stored log rows and the in-memory runtime log (at most 1200 entries, oldest first).
class LogService final : public Controller
{
    Q_OBJECT
public:
    static constexpr int kMaxRuntimeLogs = 1200;

    LogService();
    ~LogService() override;

    static LogService& to();

    QCoro::Task<void> init();
    // Old stored rows removed, retried while the database is busy; started after the first frame.
    QCoro::Task<void> runRetentionCleanup();
    QCoro::Task<void> insert(QString message);
    // Works before the service exists: entries are buffered until init.
    static void recordRuntimeLog(const QString& message);
    QList<RuntimeLogEntry> buildRuntimeLogs(const QString& search) const;
    void clearRuntimeLogs();

    RxList<RuntimeLogEntry> runtimeLogs;

    // Test hooks over the process-wide buffer.
    static int pendingCount();
    static void discardPending();

protected:
    void onClose() override;

private:
    QCoro::Task<void> tryCleanupLogs(int attempt);
    void appendRuntimeLog(RuntimeLogEntry entry);
    void flushPendingRuntimeLogs();
};

} // namespace morvi
