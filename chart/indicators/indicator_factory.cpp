/*
 * Turns an indicator id into a freshly built renderer by looking it up in a local table of ids and
 * makers. Renderers that tell rising from falling bars receive the two colours of a
 * default-constructed style; the others are built without arguments. Nothing is kept between
 * calls, so asking twice for one id gives two independent renderers, and an id outside the table
 * ends in an exception instead of a null pointer.
 */
#include "indicators/indicator_factory.h"

#include <functional>

#include "core/qix_chart_style.h"
#include "indicators/band_renderers.h"
#include "indicators/kdj_renderer.h"
#include "indicators/line_overlays.h"
#include "indicators/macd_renderer.h"
#include "indicators/market_structure_renderer.h"
#include "indicators/moving_average_renderer.h"
#include "indicators/oscillator_renderers.h"
#include "indicators/profile_renderers.h"
#include "indicators/volume_renderers.h"

namespace qix {

std::shared_ptr<IndicatorRenderer> createIndicator(const QString& id)
{
    // Always the default style's colours, never the chart's current ones.
    const QixChartStyle style;
    const QColor up = QColor::fromRgba(style.upColor);
    const QColor down = QColor::fromRgba(style.downColor);
    using Make = std::function<std::shared_ptr<IndicatorRenderer>()>;
    // Makers marked [&] refer to the locals `up` and `down`; this holds because the chosen maker
    // runs before the function returns, so the table must not outlive the call. Two ids may build
    // the same class, as "Volume" and "VOL" do.
    const std::pair<const char*, Make> table[] = {
        {"MACD", [&] { return std::make_shared<MACDRenderer>(up, down); }},
        {"MA", [] { return std::make_shared<MARenderer>(); }},
        {"RSI", [] { return std::make_shared<RSIRenderer>(); }},
        {"BOLL", [] { return std::make_shared<BollRenderer>(); }},
        {"EMA", [] { return std::make_shared<EMARenderer>(); }},
        {"WMA", [] { return std::make_shared<WMARenderer>(); }},
        {"VWAP", [] { return std::make_shared<VWAPRenderer>(); }},
        {"SuperTrend", [] { return std::make_shared<SuperTrendRenderer>(); }},
        {"SAR", [] { return std::make_shared<SARRenderer>(); }},
        {"ATR", [] { return std::make_shared<ATRRenderer>(); }},
        {"CCI", [] { return std::make_shared<CCIRenderer>(); }},
        {"DonChian", [] { return std::make_shared<DonChianRenderer>(); }},
        {"KDJ", [] { return std::make_shared<KDJRenderer>(); }},
        {"MFI", [] { return std::make_shared<MFIRenderer>(); }},
        {"OBV", [] { return std::make_shared<OBVRenderer>(); }},
        {"Volume", [&] { return std::make_shared<VolumeRenderer>(up, down); }},
        {"VOL", [&] { return std::make_shared<VolumeRenderer>(up, down); }},
        {"Volume Profile", [&] { return std::make_shared<VolumeProfileRenderer>(up, down); }},
        {"VPVR", [&] { return std::make_shared<VolumeProfileRenderer>(up, down); }},
        {"Market Profile", [&] { return std::make_shared<MarketProfileRenderer>(up, down); }},
        {"TPO", [&] { return std::make_shared<MarketProfileRenderer>(up, down); }},
        {"Market Structure", [&] { return std::make_shared<MarketStructureRenderer>(up, down); }},
    };
    // The comparison is exact and case-sensitive: "macd" does not match "MACD" and falls through
    // to the throw.
    for (const auto& [key, make] : table) {
        if (id == QLatin1String(key))
            return make();
    }
    throw UnknownIndicatorError(id);
}

} // namespace qix
