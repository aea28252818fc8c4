/*
 * Builds chart ids that differ within one process, and text keys that come out equal for equal
 * chart descriptions, so charts can be matched by comparing strings.
 */
#include "common/models/chart_window_identity.h"

#include <atomic>

#include <QStringList>

#include "common/utils/chart_interval_key.h"
#include "global/clock.h"

namespace morvi {

namespace {

std::atomic<qint64> g_sequence{0};

} // namespace

QString ChartWindowIdentity::createId()
{
    // The atomic increment gives each call its own number, so two ids made in the same microsecond
    // still differ.
    const qint64 seq = ++g_sequence;
    return QStringLiteral("chart_") + QString::number(Clock::instance().epochUs()) + u'_' + QString::number(seq);
}

QString ChartWindowIdentity::descriptorKey(const QString& symbol, const QString& prefix, const QString& suffix,
                                           const QString& marketType, const std::optional<QString>& mode,
                                           const QString& interval, const std::optional<QString>& extra)
{
    const auto upper = [](const QString& s) { return s.trimmed().toUpper(); };
    // An absent mode or extra keeps its place as an empty text, so the fields after it do not
    // shift.
    return QStringList{upper(symbol),
                       upper(prefix),
                       upper(suffix),
                       upper(marketType),
                       mode ? upper(*mode) : QString(),
                       ChartIntervalKey::normalize(interval),
                       extra ? extra->trimmed() : QString()}
        .join(u'|');
}

} // namespace morvi
