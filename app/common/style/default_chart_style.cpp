/*
 * Turns the saved chart settings, locale, time zone and time format into the chart library's style
 * object. buildDefaultChartStyle reads the current values and passes them to buildChartStyle,
 * which copies plain fields, maps enums by name and installs three time formatters. Each formatter
 * captures its zone and pattern by value, so a later settings change reaches a chart only through
 * a newly built style. The formatters also share a one-entry text cache among the copies of one
 * style, and a mutex guards it.
 */
#include "common/style/default_chart_style.h"

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "common/models/app_chart_settings.h"
#include "common/services/config_service.h"
#include "common/utils/app_time_format_utils.h"
#include "common/utils/app_time_zone_utils.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// Maps one enum to another through its name, so the two may number their values differently. A
// name that fromName doesn't know gives the fallback.
template <class Out, class In, class FromName>
Out convertByName(In value, FromName fromName, Out fallback)
{
    return fromName(enumName(value)).value_or(fallback);
}

// The last text a formatter made, with what it made it of: a chart formats the time of its last candle again at
// every update. Shared by the copies of a style, which may format on several threads.
template <class Key>
class LastText
{
public:
    // Returns the stored text when the key equals the last one, otherwise calls make and stores
    // its result. Only one entry is held, so two alternating keys format every time.
    template <class Make>
    QString get(const Key& key, Make make)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_key && *m_key == key)
                return m_text;
        }
        // The text is made with the mutex released, so a slow format doesn't hold up other
        // threads. Two threads may then both format the same key, which costs time but gives each
        // its own correct result; the last to finish fills the entry.
        QString text = make();
        const std::lock_guard lock(m_mutex);
        m_key = key;
        m_text = text;
        return text;
    }

private:
    std::mutex m_mutex;
    std::optional<Key> m_key;
    QString m_text;
};

} // namespace

const qix::QixChartLocalizations& resolveQixChartLocalizations(const QString& language, const QString& region,
                                                               const QString& script)
{
    using L = qix::QixChartLocalizations::Language;
    const QString lang = language.trimmed().toLower();
    const QString reg = region.trimmed().toLower();
    const QString scr = script.trimmed().toLower();
    if (lang == QLatin1String("zh")) {
        // Script or region alone is enough: "zh" with "HK" gives zhTW, while "zh" with "CN" or
        // with neither gives zhCN. buildChartStyle passes no script, so there the region decides.
        const bool traditional = scr == QLatin1String("hant") || reg == QLatin1String("tw") || reg == QLatin1String("hk")
            || reg == QLatin1String("mo");
        return qix::QixChartLocalizations::forLanguage(traditional ? L::zhTW : L::zhCN);
    }
    if (lang == QLatin1String("vi"))
        return qix::QixChartLocalizations::forLanguage(L::vi);
    if (lang == QLatin1String("pt"))
        return qix::QixChartLocalizations::forLanguage(L::pt);
    if (lang == QLatin1String("ko"))
        return qix::QixChartLocalizations::forLanguage(L::ko);
    // Any other language, an empty one included, gets English.
    return qix::QixChartLocalizations::english();
}

qix::QixChartStyle buildChartStyle(const AppChartSettings& s, const AppLocale& locale, const QString& timeZoneId,
                                   const QString& timeFormatId)
{
    const QString zone = AppTimeZoneUtils::normalizeTimeZoneId(timeZoneId);
    const QString format = AppTimeFormatUtils::normalizeTimeFormatId(timeFormatId);
    const QString axisPattern = AppTimeFormatUtils::resolveAxisPattern(format);
    const QString crosshairPattern = AppTimeFormatUtils::resolveCrosshairPattern(format);

    qix::QixChartStyle style;
    style.chartStyle = convertByName(s.chartStyle, qix::chartStyleFromName, qix::ChartStyle::hollowCandles);
    // The style holds a pointer and not a copy, so the text set must outlive every style built
    // from it.
    style.localizations = &resolveQixChartLocalizations(locale.languageCode, locale.countryCode);
    style.baseColor = s.baseColor.rgba();
    style.backgroundColor = s.backgroundColor.rgba();
    style.chartBackgroundImagePath = s.chartBackgroundImagePath;
    style.chartBackgroundImageOpacity = s.chartBackgroundImageOpacity;
    style.chartBackgroundImageMode =
        convertByName(s.chartBackgroundImageMode, qix::backgroundImageModeFromName, qix::ChartBackgroundImageMode::stretch);
    style.chartBackgroundImagePosition = convertByName(s.chartBackgroundImagePosition, qix::backgroundImagePositionFromName,
                                                       qix::ChartBackgroundImagePosition::center);
    style.upColor = s.upColor.rgba();
    style.downColor = s.downColor.rgba();
    style.gridColor = s.gridColor.rgba();
    style.axisTextColor = s.axisTextColor.rgba();
    style.entryTradeLineColor = s.entryTradeLineColor.rgba();
    style.takeProfitTradeLineColor = s.takeProfitTradeLineColor.rgba();
    style.stopLossTradeLineColor = s.stopLossTradeLineColor.rgba();
    style.limitOrderTradeLineColor = s.limitOrderTradeLineColor.rgba();
    style.showGrid = s.showGrid;
    style.showCurrentPrice = s.showCurrentPrice;
    style.showPriceAxis = s.showPriceAxis;
    style.priceAxisAlignment =
        convertByName(s.priceAxisAlignment, qix::priceAxisAlignmentFromName, qix::PriceAxisAlignment::right);
    style.pricePrecision = s.pricePrecision;
    style.showTimeAxis = s.showTimeAxis;
    style.showKlineCountdown = s.showKlineCountdown;
    // The cache sits behind a shared_ptr because its mutex can't be copied, while a std::function
    // needs a copyable closure.
    style.timeFormatter = [zone, crosshairPattern, last = std::make_shared<LastText<qint64>>()](qint64 ms) {
        return last->get(ms, [&] { return AppTimeFormatUtils::formatTimestampExact(ms, crosshairPattern, zone); });
    };
    style.timeAxisLabelFormatter = [zone, axisPattern, last = std::make_shared<LastText<std::tuple<bool, bool, qint64>>>()](
                                       const qix::QixTimeLabelContext& c) {
        const bool intraday = c.unit == qix::QixTimeAxisUnit::minute || c.unit == qix::QixTimeAxisUnit::hour;
        // The key holds just the inputs that differ between calls; pattern and zone are fixed for
        // this closure. Minute and hour units share entries because the formatter sees them both
        // as intraday.
        return last->get(std::tuple(intraday, c.isMajor, c.timestamp), [&] {
            return AppTimeFormatUtils::formatChartAxisTimestamp(intraday, c.isMajor, axisPattern, zone, c.timestamp);
        });
    };
    style.crosshairTimeFormatter = [zone, crosshairPattern, last = std::make_shared<LastText<std::pair<qint64, qint64>>>()](
                                       const qix::QixTimeLabelContext& c) {
        return last->get(std::pair(c.intervalMs, c.timestamp), [&] {
            return AppTimeFormatUtils::formatChartCrosshairTimestamp(c.intervalMs, crosshairPattern, zone, c.timestamp);
        });
    };
    return style;
}

qix::QixChartStyle buildDefaultChartStyle()
{
    auto& config = find<ConfigService>();
    // The UI's current locale wins over the stored language id.
    const std::optional<AppLocale> current = TranslationHost::current().locale();
    // The stored language id is resolved only when the UI reports no locale.
    const AppLocale locale = current ? *current : ConfigService::resolveConfiguredLocale(config.appLocaleId().value());
    return buildChartStyle(config.chartSettings().value(), locale, config.timeZoneId().value(),
                           config.timeFormatId().value());
}

} // namespace morvi
