/*
 * Converts chart settings to and from the configuration's key-value form. Enums are stored by name
 * through ordered name lists, colours as text, and the remaining values as plain strings, booleans
 * and numbers. toTomlMap() writes the keys that fromTomlMap() reads, so a key must be changed in
 * both. Reading goes field by field with defaults from a freshly constructed object, and numeric
 * fields are also forced into range.
 */
#include "common/models/app_chart_settings.h"

#include <algorithm>
#include <cmath>

#include "common/services/config_toml.h"

namespace morvi {

namespace {

// The enum's integer value is the index into the list. An index outside the list gives an empty
// string rather than a failure.
template <class E>
QString nameOf(const QStringList& names, E v)
{
    return names.value(int(v));
}

// Reads a name and turns its list position back into the enum, the reverse of nameOf(). For the
// pointer modes, "mouse" is at position 1 and becomes E(1). The default is handed over as a name
// too, so both paths end in the same lookup.
template <class E>
E readEnum(const Json& chart, const char* key, const QStringList& names, E def)
{
    const QString name = ConfigToml::enumeration(JsonRead::field(chart, key), names, nameOf(names, def));
    return E(names.indexOf(name));
}

bool readBool(const Json& chart, const char* key, bool def)
{
    return ConfigToml::boolean(JsonRead::field(chart, key), def);
}

QColor readColour(const Json& chart, const char* key, const QColor& def)
{
    return ConfigToml::colour(JsonRead::field(chart, key), def);
}

} // namespace

// The order must follow the enum's declaration: nameOf() and readEnum() convert purely by
// position, so inserting or moving an entry on one side shifts the meaning of those after it. The
// strings are also the stored form, so renaming one stops existing configurations from matching
// it.
const QStringList& chartStyleNames()
{
    // Built once, on the first call, and kept for the life of the program, so the returned
    // reference stays valid. The other name lists work the same way.
    static const QStringList names{
        QStringLiteral("bars"),       QStringLiteral("candles"),   QStringLiteral("hollowCandles"),
        QStringLiteral("volumeCandles"), QStringLiteral("line"),   QStringLiteral("lineWithMarkers"),
        QStringLiteral("stepLine"),   QStringLiteral("area"),      QStringLiteral("hlcArea"),
        QStringLiteral("baseline"),   QStringLiteral("columns"),   QStringLiteral("highLow"),
        QStringLiteral("heikinAshi"), QStringLiteral("renko"),     QStringLiteral("lineBreak"),
        QStringLiteral("kagi")};
    return names;
}

const QStringList& chartPointerModeNames()
{
    static const QStringList names{QStringLiteral("crosshair"), QStringLiteral("mouse")};
    return names;
}

const QStringList& priceAxisAlignmentNames()
{
    static const QStringList names{QStringLiteral("left"), QStringLiteral("right"), QStringLiteral("none")};
    return names;
}

const QStringList& chartBackgroundImageModeNames()
{
    static const QStringList names{QStringLiteral("stretch"), QStringLiteral("tile"), QStringLiteral("original")};
    return names;
}

const QStringList& chartBackgroundImagePositionNames()
{
    // Row by row from the top, left to right within a row; "center" is therefore index 4.
    static const QStringList names{
        QStringLiteral("topLeft"),    QStringLiteral("topCenter"), QStringLiteral("topRight"),
        QStringLiteral("centerLeft"), QStringLiteral("center"),    QStringLiteral("centerRight"),
        QStringLiteral("bottomLeft"), QStringLiteral("bottomCenter"), QStringLiteral("bottomRight")};
    return names;
}

// The overloads pick the list from the enum's type, so a caller cannot pair a value with the wrong
// names.
QString enumName(ChartStyle v) { return nameOf(chartStyleNames(), v); }
QString enumName(ChartPointerMode v) { return nameOf(chartPointerModeNames(), v); }
QString enumName(PriceAxisAlignment v) { return nameOf(priceAxisAlignmentNames(), v); }
QString enumName(ChartBackgroundImageMode v) { return nameOf(chartBackgroundImageModeNames(), v); }
QString enumName(ChartBackgroundImagePosition v) { return nameOf(chartBackgroundImagePositionNames(), v); }

// Writes all the fields, including those still at their defaults, so the result does not depend on
// what the defaults are when it is read back.
Json AppChartSettings::toTomlMap() const
{
    // Text goes in as UTF-8, which is what toStdString() produces.
    auto s = [](const QString& t) { return Json(t.toStdString()); };
    auto c = [](const QColor& colour) { return Json(ConfigToml::colourText(colour).toStdString()); };
    JsonObject m;
    m["chart_style"] = s(enumName(chartStyle));
    m["pointer_mode"] = s(enumName(pointerMode));
    m["show_grid"] = showGrid;
    m["show_current_price"] = showCurrentPrice;
    m["show_trade_lines"] = showTradeLines;
    m["show_ohlc"] = showOhlc;
    m["show_price_axis"] = showPriceAxis;
    m["price_axis_alignment"] = s(enumName(priceAxisAlignment));
    // Widened explicitly so the JSON value is a signed 64-bit integer.
    m["price_precision"] = std::int64_t(pricePrecision);
    m["show_time_axis"] = showTimeAxis;
    m["show_kline_countdown"] = showKlineCountdown;
    m["base_color"] = c(baseColor);
    m["background_color"] = c(backgroundColor);
    m["chart_background_image_path"] = s(chartBackgroundImagePath);
    // Stored as a floating-point number, matching the floating read in fromTomlMap().
    m["chart_background_image_opacity"] = double(chartBackgroundImageOpacity);
    m["chart_background_image_mode"] = s(enumName(chartBackgroundImageMode));
    m["chart_background_image_position"] = s(enumName(chartBackgroundImagePosition));
    m["up_color"] = c(upColor);
    m["down_color"] = c(downColor);
    m["grid_color"] = c(gridColor);
    m["axis_text_color"] = c(axisTextColor);
    m["entry_trade_line_color"] = c(entryTradeLineColor);
    m["take_profit_trade_line_color"] = c(takeProfitTradeLineColor);
    m["stop_loss_trade_line_color"] = c(stopLossTradeLineColor);
    m["limit_order_trade_line_color"] = c(limitOrderTradeLineColor);
    return m;
}

AppChartSettings AppChartSettings::fromTomlMap(const Json& chart)
{
    // Two default objects: d stays untouched as the source of fallbacks, while r is overwritten
    // field by field.
    const AppChartSettings d;
    AppChartSettings r;
    r.chartStyle = readEnum(chart, "chart_style", chartStyleNames(), d.chartStyle);
    r.pointerMode = readEnum(chart, "pointer_mode", chartPointerModeNames(), d.pointerMode);
    r.showGrid = readBool(chart, "show_grid", d.showGrid);
    r.showCurrentPrice = readBool(chart, "show_current_price", d.showCurrentPrice);
    r.showTradeLines = readBool(chart, "show_trade_lines", d.showTradeLines);
    r.showOhlc = readBool(chart, "show_ohlc", d.showOhlc);
    r.showPriceAxis = readBool(chart, "show_price_axis", d.showPriceAxis);
    r.priceAxisAlignment = readEnum(chart, "price_axis_alignment", priceAxisAlignmentNames(), d.priceAxisAlignment);
    // Clamped to 0..8 while still 64-bit, then narrowed. A stored 12 becomes 8 and -3 becomes 0;
    // 4294967298 also becomes 8, where narrowing first would have wrapped it to 2.
    r.pricePrecision = int(std::clamp<qint64>(
        ConfigToml::integer(JsonRead::field(chart, "price_precision"), d.pricePrecision), 0, 8));
    r.showTimeAxis = readBool(chart, "show_time_axis", d.showTimeAxis);
    r.showKlineCountdown = readBool(chart, "show_kline_countdown", d.showKlineCountdown);
    r.baseColor = readColour(chart, "base_color", d.baseColor);
    r.backgroundColor = readColour(chart, "background_color", d.backgroundColor);
    // Unlike the other fields, the path is read without passing a default from d.
    r.chartBackgroundImagePath = ConfigToml::text(JsonRead::field(chart, "chart_background_image_path"));
    // NaN has no place in 0..1: it counts as invalid and takes the default.
    const double opacity = ConfigToml::floating(JsonRead::field(chart, "chart_background_image_opacity"),
                                                d.chartBackgroundImageOpacity);
    // std::clamp would let NaN through, because comparisons with it are false. Other values are
    // limited: 1.7 becomes 1.0, -0.2 becomes 0.0, and infinities land on the nearest bound.
    r.chartBackgroundImageOpacity = std::isnan(opacity) ? d.chartBackgroundImageOpacity : std::clamp(opacity, 0.0, 1.0);
    r.chartBackgroundImageMode =
        readEnum(chart, "chart_background_image_mode", chartBackgroundImageModeNames(), d.chartBackgroundImageMode);
    r.chartBackgroundImagePosition = readEnum(chart, "chart_background_image_position",
                                              chartBackgroundImagePositionNames(), d.chartBackgroundImagePosition);
    r.upColor = readColour(chart, "up_color", d.upColor);
    r.downColor = readColour(chart, "down_color", d.downColor);
    r.gridColor = readColour(chart, "grid_color", d.gridColor);
    r.axisTextColor = readColour(chart, "axis_text_color", d.axisTextColor);
    r.entryTradeLineColor = readColour(chart, "entry_trade_line_color", d.entryTradeLineColor);
    r.takeProfitTradeLineColor = readColour(chart, "take_profit_trade_line_color", d.takeProfitTradeLineColor);
    r.stopLossTradeLineColor = readColour(chart, "stop_loss_trade_line_color", d.stopLossTradeLineColor);
    r.limitOrderTradeLineColor = readColour(chart, "limit_order_trade_line_color", d.limitOrderTradeLineColor);
    return r;
}

} // namespace morvi
