/*
 * Holds the table of indicators a user can switch on, with the lookups, categories and toggle
 * built on it. Each row ties a factory id to a renderer class: the id creates a renderer, and the
 * class recognises it later in a chart's list. A new indicator needs a row in the table and its id
 * in one of the category sets, or it appears in no category.
 */
#include "common/components/chart_indicator_options.h"

#include <typeinfo>

#include "indicators/band_renderers.h"
#include "indicators/indicator_factory.h"
#include "indicators/kdj_renderer.h"
#include "indicators/line_overlays.h"
#include "indicators/macd_renderer.h"
#include "indicators/market_structure_renderer.h"
#include "indicators/moving_average_renderer.h"
#include "indicators/oscillator_renderers.h"
#include "indicators/profile_renderers.h"
#include "indicators/volume_renderers.h"

namespace morvi {

bool ChartIndicatorOption::matches(const qix::IndicatorRenderer* renderer) const
{
    // The null test must come first, since typeid on a dereferenced null pointer of a polymorphic
    // class throws std::bad_typeid.
    return renderer && std::type_index(typeid(*renderer)) == rendererType;
}

const std::vector<ChartIndicatorOption>& chartIndicatorOptions()
{
    using namespace qix;
    // Built on the first call and never changed, so pointers returned by the find functions stay
    // valid.
    static const std::vector<ChartIndicatorOption> options{
        {QStringLiteral("Volume"), typeid(VolumeRenderer), QStringLiteral("Volume")},
        {QStringLiteral("Volume Profile"), typeid(VolumeProfileRenderer), QStringLiteral("Visible Range Volume Profile")},
        {QStringLiteral("Market Profile"), typeid(MarketProfileRenderer), QStringLiteral("Time Price Opportunity Profile")},
        {QStringLiteral("MACD"), typeid(MACDRenderer), QStringLiteral("Moving Average Convergence Divergence")},
        {QStringLiteral("MA"), typeid(MARenderer), QStringLiteral("Moving Average")},
        {QStringLiteral("RSI"), typeid(RSIRenderer), QStringLiteral("Relative Strength Index")},
        {QStringLiteral("BOLL"), typeid(BollRenderer), QStringLiteral("Bollinger Bands")},
        {QStringLiteral("EMA"), typeid(EMARenderer), QStringLiteral("Exponential Moving Average")},
        {QStringLiteral("SuperTrend"), typeid(SuperTrendRenderer), QStringLiteral("Super Trend")},
        {QStringLiteral("Market Structure"), typeid(MarketStructureRenderer), QStringLiteral("Price Action Market Structure")},
        {QStringLiteral("SAR"), typeid(SARRenderer), QStringLiteral("Parabolic SAR")},
        {QStringLiteral("ATR"), typeid(ATRRenderer), QStringLiteral("Average True Range")},
        {QStringLiteral("CCI"), typeid(CCIRenderer), QStringLiteral("Commodity Channel Index")},
        {QStringLiteral("DonChian"), typeid(DonChianRenderer), QStringLiteral("Donchian Channel")},
        {QStringLiteral("KDJ"), typeid(KDJRenderer), QStringLiteral("Stochastic KDJ")},
        {QStringLiteral("MFI"), typeid(MFIRenderer), QStringLiteral("Money Flow Index")},
        {QStringLiteral("OBV"), typeid(OBVRenderer), QStringLiteral("On Balance Volume")},
        {QStringLiteral("VWAP"), typeid(VWAPRenderer), QStringLiteral("Volume Weighted Average Price")},
        {QStringLiteral("WMA"), typeid(WMARenderer), QStringLiteral("Weighted Moving Average")},
    };
    return options;
}

const ChartIndicatorOption* findChartIndicatorOption(std::type_index type)
{
    for (const ChartIndicatorOption& o : chartIndicatorOptions())
        if (o.rendererType == type)
            return &o;
    return nullptr;
}

// The comparison is exact and case-sensitive: "MACD" is found, "macd" gives nullptr.
const ChartIndicatorOption* findChartIndicatorOption(const QString& id)
{
    for (const ChartIndicatorOption& o : chartIndicatorOptions())
        if (o.id == id)
            return &o;
    return nullptr;
}

const std::vector<IndicatorsCategoryGroup>& indicatorsCategoryGroups()
{
    static const std::vector<IndicatorsCategoryGroup> groups = [] {
        // These ids must equal the table's ids letter for letter; one without a match is dropped
        // silently.
        const std::pair<const char*, QStringList> sets[] = {
            {"main_overlay",
             {"MA", "BOLL", "EMA", "SuperTrend", "Market Structure", "SAR", "DonChian", "VWAP", "WMA"}},
            {"trend_oscillator", {"MACD", "RSI", "ATR", "CCI", "KDJ", "MFI"}},
            {"trading_volume", {"Volume", "Volume Profile", "Market Profile", "OBV"}},
        };
        std::vector<IndicatorsCategoryGroup> out;
        for (const auto& [key, ids] : sets) {
            IndicatorsCategoryGroup group{QString::fromLatin1(key), {}};
            // Walking the table, not the id set, is what gives each group the table's order.
            for (const ChartIndicatorOption& o : chartIndicatorOptions())
                if (ids.contains(o.id))
                    group.options.push_back(o);
            out.push_back(std::move(group));
        }
        return out;
    }();
    return groups;
}

bool isChartIndicatorActive(const ChartIndicatorList& list, const ChartIndicatorOption& option)
{
    // Null entries in the list are passed over, because matches returns false for them.
    for (const qix::IndicatorRendererPtr& r : list)
        if (option.matches(r.get()))
            return true;
    return false;
}

void toggleChartIndicatorByList(ChartIndicatorList& list, const ChartIndicatorOption& option)
{
    if (isChartIndicatorActive(list, option)) {
        // Duplicates go together: toggling MA on MA, MA, RSI leaves RSI, and toggling it again
        // gives RSI, MA, with the new one at the end.
        list.removeWhere([&](const qix::IndicatorRendererPtr& r) { return option.matches(r.get()); });
        return;
    }
    // The factory must make exactly the class in the option's rendererType. With another class the
    // option would never count as active, and each toggle would append one more renderer.
    list.add(qix::createIndicator(option.id));
}

} // namespace morvi
