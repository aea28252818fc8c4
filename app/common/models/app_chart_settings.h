#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include "global/json.h"

namespace morvi {

// Mirrors of the chart library's enumerations; the settings store their member names.
enum class ChartStyle {
    bars,
    candles,
    hollowCandles,
    volumeCandles,
    line,
    lineWithMarkers,
    stepLine,
    area,
    hlcArea,
    baseline,
    columns,
    highLow,
    heikinAshi,
    renko,
    lineBreak,
    kagi,
};
enum class ChartPointerMode { crosshair, mouse };
enum class PriceAxisAlignment { left, right, none };
enum class ChartBackgroundImageMode { stretch, tile, original };
enum class ChartBackgroundImagePosition {
    topLeft,
    topCenter,
    topRight,
    centerLeft,
    center,
    centerRight,
    bottomLeft,
    bottomCenter,
    bottomRight,
};

// Member names in declaration order.
const QStringList& chartStyleNames();
const QStringList& chartPointerModeNames();
const QStringList& priceAxisAlignmentNames();
const QStringList& chartBackgroundImageModeNames();
const QStringList& chartBackgroundImagePositionNames();

QString enumName(ChartStyle v);
QString enumName(ChartPointerMode v);
QString enumName(PriceAxisAlignment v);
QString enumName(ChartBackgroundImageMode v);
QString enumName(ChartBackgroundImagePosition v);

// The user's chart display settings: the `chart` table of config.toml.
// A value record: copy it and change fields to make a new one.
struct AppChartSettings
{
    ChartStyle chartStyle = ChartStyle::hollowCandles;
    ChartPointerMode pointerMode = ChartPointerMode::crosshair;
    bool showGrid = true;
    bool showCurrentPrice = true;
    bool showTradeLines = false;
    bool showOhlc = true;
    bool showPriceAxis = true;
    PriceAxisAlignment priceAxisAlignment = PriceAxisAlignment::right;
    int pricePrecision = 2;  // 0..8
    bool showTimeAxis = true;
    bool showKlineCountdown = true;
    QColor baseColor = QColor::fromRgba(0xFFFF5714);
    QColor backgroundColor = QColor::fromRgba(0x00000000);
    QString chartBackgroundImagePath;  // empty: no image
    double chartBackgroundImageOpacity = 0.2;  // 0.0..1.0
    ChartBackgroundImageMode chartBackgroundImageMode = ChartBackgroundImageMode::stretch;
    ChartBackgroundImagePosition chartBackgroundImagePosition = ChartBackgroundImagePosition::center;
    QColor upColor = QColor::fromRgba(0xFF34CE81);
    QColor downColor = QColor::fromRgba(0xFFE02D2D);
    QColor gridColor = QColor::fromRgba(0xFF5F5C5C);
    QColor axisTextColor = QColor::fromRgba(0x6AFFFFFF);
    QColor entryTradeLineColor = QColor::fromRgba(0xFF38BDF8);
    QColor takeProfitTradeLineColor = QColor::fromRgba(0xFF22C55E);
    QColor stopLossTradeLineColor = QColor::fromRgba(0xFFEF4444);
    QColor limitOrderTradeLineColor = QColor::fromRgba(0xFFF59E0B);

    // The 25 keys in file order: names for enumerations, "#AARRGGBB" for colours.
    Json toTomlMap() const;
    // Reads every key with the settings file's value rules; missing or invalid ones take the defaults.
    static AppChartSettings fromTomlMap(const Json& chart);

    bool operator==(const AppChartSettings&) const = default;
};

} // namespace morvi
