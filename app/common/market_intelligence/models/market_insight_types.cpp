/*
 * Converts the market insight enums to fixed names and back. The nameOf overloads hold the texts;
 * the reverse lookups for module, status, direction and strength go through byName, which compares
 * against nameOf, so a renamed value changes in both directions at once. Stored results contain
 * these names, so changing one makes older data fall back on reading.
 */
#include "common/market_intelligence/models/market_insight_types.h"

namespace morvi {

QString nameOf(MarketInsightMarketMode v)
{
    return v == MarketInsightMarketMode::futures ? QStringLiteral("futures") : QStringLiteral("spot");
}

// The switch has no default branch, so a compiler can warn when a new enumerator is left out. The
// return after it serves values outside the enum and matches the fall-back of moduleFromName.
QString nameOf(MarketInsightModule v)
{
    switch (v) {
    case MarketInsightModule::overview: return QStringLiteral("overview");
    case MarketInsightModule::marketRegime: return QStringLiteral("marketRegime");
    case MarketInsightModule::liquidity: return QStringLiteral("liquidity");
    case MarketInsightModule::orderFlow: return QStringLiteral("orderFlow");
    case MarketInsightModule::volumeProfile: return QStringLiteral("volumeProfile");
    case MarketInsightModule::derivatives: return QStringLiteral("derivatives");
    }
    return QStringLiteral("overview");
}

QString nameOf(MarketInsightModuleStatus v)
{
    switch (v) {
    case MarketInsightModuleStatus::ready: return QStringLiteral("ready");
    case MarketInsightModuleStatus::insufficientData: return QStringLiteral("insufficientData");
    case MarketInsightModuleStatus::unsupported: return QStringLiteral("unsupported");
    case MarketInsightModuleStatus::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("failed");
}

// Names only: the regime and the sweep type below have no lookup from text here.
QString nameOf(MarketRegime v)
{
    switch (v) {
    case MarketRegime::trendingUp: return QStringLiteral("trendingUp");
    case MarketRegime::trendingDown: return QStringLiteral("trendingDown");
    case MarketRegime::ranging: return QStringLiteral("ranging");
    case MarketRegime::highVolatility: return QStringLiteral("highVolatility");
    case MarketRegime::compression: return QStringLiteral("compression");
    case MarketRegime::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

QString nameOf(LiquiditySweepType v)
{
    switch (v) {
    case LiquiditySweepType::none: return QStringLiteral("none");
    case LiquiditySweepType::buySide: return QStringLiteral("buySide");
    case LiquiditySweepType::sellSide: return QStringLiteral("sellSide");
    }
    return QStringLiteral("none");
}

QString nameOf(MarketInsightSignalDirection v)
{
    switch (v) {
    // The enumerators end in an underscore because long and short are C++ keywords; the names drop
    // it.
    case MarketInsightSignalDirection::long_: return QStringLiteral("long");
    case MarketInsightSignalDirection::short_: return QStringLiteral("short");
    case MarketInsightSignalDirection::neutral: return QStringLiteral("neutral");
    }
    return QStringLiteral("neutral");
}

QString nameOf(MarketInsightSignalStrength v)
{
    switch (v) {
    case MarketInsightSignalStrength::weak: return QStringLiteral("weak");
    case MarketInsightSignalStrength::medium: return QStringLiteral("medium");
    case MarketInsightSignalStrength::strong: return QStringLiteral("strong");
    }
    return QStringLiteral("weak");
}

// Only the case is ignored, not surrounding blanks: "FUTURES" gives futures, " futures" gives
// spot.
MarketInsightMarketMode marketModeFromName(const QString& name)
{
    return name.toLower() == u"futures" ? MarketInsightMarketMode::futures : MarketInsightMarketMode::spot;
}

namespace {

// Returns the first value whose name equals the text, case included, so "Ready" is no status name
// and yields the fall-back. The array size is deduced, so a table can grow without a change here.
template <class E, std::size_t N>
E byName(const E (&values)[N], const QString& name, E fallback)
{
    for (E v : values)
        if (nameOf(v) == name)
            return v;
    return fallback;
}

} // namespace

MarketInsightModule moduleFromName(const QString& name)
{
    // A new enumerator must be added to this table as well as to nameOf. If it is missing here,
    // its own name is read back as overview.
    static constexpr MarketInsightModule all[] = {
        MarketInsightModule::overview,      MarketInsightModule::marketRegime, MarketInsightModule::liquidity,
        MarketInsightModule::orderFlow,     MarketInsightModule::volumeProfile, MarketInsightModule::derivatives};
    return byName(all, name, MarketInsightModule::overview);
}

// The fall-back is failed, so a status that cannot be recognised is not taken for ready.
MarketInsightModuleStatus moduleStatusFromName(const QString& name)
{
    static constexpr MarketInsightModuleStatus all[] = {
        MarketInsightModuleStatus::ready, MarketInsightModuleStatus::insufficientData,
        MarketInsightModuleStatus::unsupported, MarketInsightModuleStatus::failed};
    return byName(all, name, MarketInsightModuleStatus::failed);
}

// An unknown direction becomes neutral, so bad text does not turn into a long or short signal.
MarketInsightSignalDirection signalDirectionFromName(const QString& name)
{
    static constexpr MarketInsightSignalDirection all[] = {
        MarketInsightSignalDirection::long_, MarketInsightSignalDirection::short_, MarketInsightSignalDirection::neutral};
    return byName(all, name, MarketInsightSignalDirection::neutral);
}

// Falls back to the lowest level, so unknown text does not raise a signal's strength.
MarketInsightSignalStrength signalStrengthFromName(const QString& name)
{
    static constexpr MarketInsightSignalStrength all[] = {
        MarketInsightSignalStrength::weak, MarketInsightSignalStrength::medium, MarketInsightSignalStrength::strong};
    return byName(all, name, MarketInsightSignalStrength::weak);
}

} // namespace morvi
