#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>

#include "core/kline_entity.h"
#include "core/qix_time_label_context.h"

namespace qix {

class QixChartLocalizations;
struct QixChartStyle;

struct QixTimeAxisTickSpec
{
    QixTimeAxisUnit unit = QixTimeAxisUnit::minute;
    int count = 1;
    bool operator==(const QixTimeAxisTickSpec&) const = default;
};

// One label of the time axis, laid out relative to the plot's left edge.
struct TimeAxisLabel
{
    qint64 timestamp = 0;
    double x = 0; // tick position
    double left = 0; // label box left
    double width = 0;
    QString text;
    bool major = false;
};

struct TimeAxisLayout
{
    double axisTop = 0;
    qint64 intervalMs = 0;
    QixTimeAxisTickSpec spec;
    QList<TimeAxisLabel> labels; // the labels to draw, left to right
};

// Text width measure of a label: (text, major) -> px.
using TimeLabelMeasure = std::function<double(const QString&, bool)>;

// Calendar arithmetic and default texts of the time axis.
class TimeUtils
{
public:
    static constexpr qint64 kMinuteMs = 60'000;
    static constexpr qint64 kHourMs = 3'600'000;
    static constexpr qint64 kDayMs = 86'400'000;
    static constexpr qint64 kWeekMs = 604'800'000;
    static constexpr qint64 kMonthMs = 2'592'000'000;
    static constexpr qint64 kYearMs = 31'536'000'000;
    static constexpr int kMaxTicks = 500;

    static qint64 unitLengthMs(QixTimeAxisUnit unit);
    static const QList<QixTimeAxisTickSpec>& tickTable();

    static qint64 resolveCandleIntervalMs(const KLineList& candles);
    static qint64 timestampForIndex(const KLineList& candles, qint64 index, qint64 intervalMs);
    // The bar position (fractional index) of a time, from the bars' own timestamps.
    static double fractionalIndexForTimestamp(const KLineList& candles, qint64 timestamp, qint64 intervalMs);
    static QixTimeAxisTickSpec resolveTimeTickSpec(qint64 intervalMs, qint64 spanMs, double candleWidth);
    static QDateTime alignToTick(const QDateTime& t, const QixTimeAxisTickSpec& spec);
    static QDateTime advanceTick(const QDateTime& t, const QixTimeAxisTickSpec& spec);
    static bool isMajorTick(const QDateTime& t, const QixTimeAxisTickSpec& spec);
    static QString defaultAxisLabel(const QixTimeLabelContext& context, const QixChartLocalizations& texts);
    static QString defaultCrosshairLabel(qint64 timestampMs, qint64 intervalMs);
    static QString monthShortName(int month, const QixChartLocalizations& texts);
    static QString twoDigits(int n);

    // Ticks and labels of the time axis for a plot of `width` over a chart of `height` (band included).
    static TimeAxisLayout layoutAxis(const KLineList& candles, double width, double height, qint64 firstIndex,
        double scrollOffset, double candleWidth, const QixChartStyle& style, const TimeLabelMeasure& measure);
};

} // namespace qix
