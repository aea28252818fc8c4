/*
 * Logs the milliseconds between the start of the process and each mark, as the difference of two
 * readings that both count from boot: the kernel's record of the process start and the current
 * clock. Where the start cannot be read, or off Linux, the mark is still logged, with -1.
 */
#include "global/startup_marks.h"

#include <QDebug>
#include <QFile>

#include <ctime>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace morvi {

Q_LOGGING_CATEGORY(lcStartup, "morvi.startup", QtWarningMsg)

namespace {

#ifdef Q_OS_LINUX
// The process start in CLOCK_MONOTONIC-based boot time, from /proc/self/stat (field 22, in clock ticks).
double processStartMs()
{
    QFile f(QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The command name (field 2) may hold spaces: count fields after its closing parenthesis.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    // The split begins two characters past the parenthesis, at field 3, so field 22 has index 19.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    constexpr int kStartTimeIndex = 22 - 3;
    if (fields.size() <= kStartTimeIndex)
        return -1;
    return fields[kStartTimeIndex].toDouble() * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

double nowSinceBootMs()
{
    // The start ticks in stat count time spent suspended too, and so does CLOCK_BOOTTIME.
    timespec ts = {};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}
#endif

} // namespace

void StartupMarks::mark(const char* what)
{
    if (!lcStartup().isDebugEnabled())
        return;
#ifdef Q_OS_LINUX
    // Read once, at the first mark logged; a failed read is kept as well.
    static const double start = processStartMs();
    const double ms = start < 0 ? -1 : nowSinceBootMs() - start;
#else
    const double ms = -1;
#endif
    qCDebug(lcStartup).noquote() << QStringLiteral("[Startup][mark] what=%1 ms=%2")
                                        .arg(QLatin1String(what))
                                        .arg(ms, 0, 'f', 1);
}

} // namespace morvi
