#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <QString>
#include <QStringView>

namespace morvi::exchange_kit {

// The chart intervals the program draws, shortest first.
inline constexpr std::string_view kChartIntervals[] = {"1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h",
                                                       "6h", "8h", "12h", "1d", "3d", "1w", "1M"};

// An exchange's name of a chart interval. A name that is not requestable is read in what the
// exchange sends but never asked for.
struct IntervalCode
{
    std::string_view interval;
    std::string_view code;
    bool requestable = true;
};

// One exchange's interval names, both ways: what to ask for a chart interval, and which chart
// interval a name in a message stands for.
class IntervalTable
{
public:
    constexpr explicit IntervalTable(std::span<const IntervalCode> codes) : m_codes(codes) {}

    // The code to request a chart interval with; none for an interval the exchange is never asked.
    std::optional<QString> codeOf(QStringView interval) const;
    // The chart interval of a name the exchange sends (matched exactly); none for an unknown name.
    std::optional<QString> intervalOf(std::string_view code) const;

private:
    std::span<const IntervalCode> m_codes;
};

const IntervalTable& bybitIntervals();   // "1h" -> "60", "1d" -> "D"
const IntervalTable& okxIntervals();     // "1h" -> "1H"
const IntervalTable& bitgetIntervals();  // "1h" -> "1H"; messages also write "1h" and "15"
const IntervalTable& htxIntervals();     // "1h" -> "60min"

} // namespace morvi::exchange_kit
