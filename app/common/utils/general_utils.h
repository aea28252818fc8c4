#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "global/json.h"

namespace morvi {

// The market list as formatDecimal needs it: symbol and quote suffix per row,
// in list order. The market list service implements it and raises the
// revision whenever its rows change.
class MarketListSource
{
public:
    virtual ~MarketListSource();
    virtual quint64 marketListRevision() const = 0;
    virtual void forEachMarketRow(const std::function<void(const QString& symbol, const QString& suffix)>& fn) const = 0;
};

// A fixed list of rows (tests, tools).
class VectorMarketListSource final : public MarketListSource
{
public:
    struct Row
    {
        QString symbol;
        QString suffix;
    };
    void setRows(std::vector<Row> rows)
    {
        m_rows = std::move(rows);
        ++m_revision;
    }
    quint64 marketListRevision() const override { return m_revision; }
    void forEachMarketRow(const std::function<void(const QString&, const QString&)>& fn) const override
    {
        for (const Row& r : m_rows)
            fn(r.symbol, r.suffix);
    }

private:
    std::vector<Row> m_rows;
    quint64 m_revision = 1;
};

// What the helpers read of the settings service and the exchange catalogue.
// An unset function counts as "service not registered".
struct GeneralUtilsHooks
{
    std::function<QString()> timeZoneId;         // ConfigService.timeZoneId
    std::function<QString()> timeFormatId;       // ConfigService.timeFormatId
    std::function<QString()> defaultDataSource;  // ConfigService.defaultDataSource
    std::function<Json()> platformCatalogue;     // list of catalogue entries ("name", "interval")
};

class GeneralUtils final
{
public:
    GeneralUtils() = delete;

    static void setHooks(GeneralUtilsHooks hooks);
    static const GeneralUtilsHooks& hooks();
    // Not owned; nullptr detaches. The index is rebuilt when the revision changes.
    static void setMarketListSource(const MarketListSource* source);

    // The one symbol key: upper-cased, trimmed, trailing "-SWAP" dropped, dashes removed.
    static QString normalizeSymbolPair(const std::optional<QString>& symbol);
    static bool resolveIsPerpetual(const std::optional<QString>& symbol);

    // Rounds to `digits` decimals (default 8, or 4 for a USDT-quoted market
    // symbol). Non-finite values and products beyond the 64-bit range are returned unchanged.
    static double formatDecimal(double value, std::optional<int> digits = std::nullopt, bool round = true,
                                const std::optional<QString>& symbol = std::nullopt);
    // value: null, number or numeric text (anything else counts as 0).
    static QString formatDecimalText(const Json& value, std::optional<int> digits = std::nullopt, bool padZero = true,
                                     bool round = true, const std::optional<QString>& symbol = std::nullopt);
    static QString formatDecimalText(double value, std::optional<int> digits = std::nullopt, bool padZero = true,
                                     bool round = true);
    static QString formatDecimalText(const QString& value, std::optional<int> digits = std::nullopt,
                                     bool padZero = true, bool round = true);
    static QString formatNumber(double value);

    // Display name of an interval for the active exchange ("15m" -> "M15" on Binance).
    static QString getIntervalName(const QString& interval);
    static QString getIntervalName(const QString& interval, const Json& catalogue, const QString& activeSource);

    // Parsed JSON of an error body, or the text itself; invalid UTF-8 gives "".
    static std::optional<Json> decodeErrorBody(const std::optional<QByteArray>& body);
    static std::optional<Json> decodeErrorBody(const QString& body);
    static std::optional<Json> decodeErrorBody(const Json& body);

    // value: null, integer (seconds when 10 digits, else ms), double, or integer text.
    static QString formatTimestamp(const Json& value, const QString& format = QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    static QString formatTimestamp(qint64 value, const QString& format = QStringLiteral("yyyy-MM-dd HH:mm:ss"));
};

} // namespace morvi
