/*
 * Decides which market rows the home list shows, in what order and with which texts.
 * currentDataList picks rows by search text or by active tab and then hands them to sortData,
 * while the text builders work on single rows without any state. Favourites are matched by the key
 * from resolveSymbolKey, and missing or unusable numbers share one placeholder.
 */
#include "pages/home/market_list/market_list_rules.h"

#include <algorithm>
#include <cmath>

#include "common/utils/general_utils.h"
#include "common/utils/number_format_utils.h"
#include "global/json.h"

namespace morvi {

namespace MarketRowText {

// Lookups in favoriteSymbols compare this exact form, so entries put into that set must be built
// the same way.
QString resolveSymbolKey(const SymbolModel& row)
{
    const QString symbol = row.symbol.trimmed();
    if (!symbol.isEmpty())
        return symbol.toUpper();
    return (row.prefix.value_or(QString()).trimmed() + row.suffix.value_or(QString()).trimmed()).toUpper();
}

QString formatLatestPrice(double price)
{
    if (!NumberFormatUtils::isFigure(price))
        return missing();
    const QString shortest = QString::fromStdString(formatJsNumber(price)).toLower();
    int decimals = 2;
    if (shortest.contains(u'e')) {
        decimals = 8;
        const QString text = NumberFormatUtils::formatThousands(price, decimals, QString(), false, false);
        // A zero price, or one that still shows a digit at eight decimals, is done: 1.5e-7 gives
        // 0.00000015.
        if (price == 0 || text.toDouble() != 0)
            return text;
        // Eight decimals would show this non-zero price as 0: it keeps the significant digits of its shortest form.
        const int ePos = shortest.indexOf(u'e');
        const int exponent = shortest.mid(ePos + 1).toInt();
        QString mantissa = shortest.left(ePos);
        mantissa.remove(u'-');
        const int dot = mantissa.indexOf(u'.');
        const int mantissaDecimals = dot < 0 ? 0 : int(mantissa.size()) - dot - 1;
        // For 1.25e-9 the exponent needs 9 places and the mantissa 2 more, so 11 decimals give
        // 0.00000000125.
        const int needed = -exponent + mantissaDecimals;
        // Beyond 20 decimals the exponent form itself is shown.
        if (needed > 20)
            return QString::fromStdString(formatJsNumber(price));
        decimals = std::max(decimals, needed);
    } else if (const int dot = shortest.lastIndexOf(u'.'); dot >= 0) {
        // Counts the characters after the point: 0.01234 has 5 and keeps them, while 64250.5 has 1
        // and is raised to 2.
        decimals = std::max(2, int(shortest.size()) - dot - 1);
    }
    return NumberFormatUtils::formatThousands(price, decimals, QString(), false, false);
}

QString formatPlainNumber(double value, int fractionDigits)
{
    if (!std::isfinite(value))
        return missing();
    int digits = fractionDigits;
    const double magnitude = std::fabs(value);
    // Half a unit of the last decimal is where rounding would give 0, which is 0.0000005 for six
    // digits. For 0.0000001234 the logarithm's floor is -7, so 7 + 3 = 10 digits are used.
    if (magnitude > 0 && magnitude < 0.5 * std::pow(10.0, -fractionDigits))
        digits = std::min(20, int(-std::floor(std::log10(magnitude))) + 3);
    return NumberFormatUtils::formatThousands(value, digits, QString(), true, false);
}

} // namespace MarketRowText

namespace {

using SortField = MarketPriceListState::SortField;
using SortOrder = MarketPriceListState::SortOrder;

QString upperOf(const std::optional<QString>& text)
{
    return text.value_or(QString()).toUpper();
}

} // namespace

QStringList MarketPriceListState::currentNavList(const QStringList& symbolNavList)
{
    // The cut comes before the watchlist check, so the result can hold nine entries, and a
    // watchlist key beyond the eighth place is dropped here and then put in front.
    QStringList result = symbolNavList.size() > 8 ? symbolNavList.mid(0, 8) : symbolNavList;
    if (result.contains(watchlistKey()))
        return result;
    result.prepend(watchlistKey());
    return result;
}

int MarketPriceListState::resolveActivePairIndex(int count) const
{
    // std::clamp needs its upper bound to be at least the lower one, so an empty list is answered
    // before it.
    if (count < 1)
        return 0;
    return std::clamp(activePairIndex, 0, count - 1);
}

std::vector<SymbolModel> MarketPriceListState::currentDataList(const std::vector<SymbolModel>& rows,
                                                               const QStringList& symbolNavList,
                                                               const QString& marketMode) const
{
    const QString text = searchText.trimmed();
    const QString needle = text.toUpper();
    const QStringList tabs = currentNavList(symbolNavList);
    std::vector<SymbolModel> out;
    out.reserve(rows.size());
    // A search goes through all rows whatever tab is active, ignoring case.
    if (!text.isEmpty()) {
        for (const SymbolModel& r : rows)
            if (r.symbol.toUpper().contains(needle) || upperOf(r.prefix).contains(needle)
                || upperOf(r.suffix).contains(needle))
                out.push_back(r);
    } else if (tabs.size() == 1 && tabs.first() == watchlistKey()) {
        // With the watchlist as the only tab there is no category to choose, so it shows every row
        // and not just the favourites.
        out = rows;
    } else {
        // The index may come from a longer list: 5 with three tabs selects the last one, 2.
        // currentNavList returns at least the watchlist, so the range is not empty.
        const QString tab = tabs.at(std::clamp(activePairIndex, 0, int(tabs.size()) - 1));
        if (tab == watchlistKey()) {
            for (const SymbolModel& r : rows)
                if (favoriteSymbols.count(MarketRowText::resolveSymbolKey(r)))
                    out.push_back(r);
        } else if (marketMode != u"Futures") {
            for (const SymbolModel& r : rows)
                if (r.suffix && *r.suffix == tab)
                    out.push_back(r);
        } else {
            // Futures tabs carry a suffix that the rows' mode lacks: the tab USDT-M matches rows
            // with mode USDT.
            const QString mode = QString(tab).remove(QStringLiteral("-M"));
            for (const SymbolModel& r : rows)
                if (r.mode && *r.mode == mode)
                    out.push_back(r);
        }
    }
    sortData(out, marketMode);
    return out;
}

void MarketPriceListState::sortData(std::vector<SymbolModel>& rows, const QString& marketMode) const
{
    if (sortOrder == SortOrder::none)
        return;
    // For futures sorted by price, perpetual contracts stay ahead of the others in both
    // directions, as the group is compared before the order is applied.
    const bool perpetualFirst = marketMode == u"Futures" && sortField == SortField::price;
    const SortField field = sortField;
    const bool desc = sortOrder == SortOrder::desc;
    // A missing number sorts as 0, so a row without a change sits between the gainers and the
    // losers.
    auto number = [field](const SymbolModel& r) {
        switch (field) {
        case SortField::price: return r.latestPrice.value_or(0);
        case SortField::change: return r.priceChangePercent.value_or(0);
        case SortField::volume: return r.quoteVolume.value_or(0);
        case SortField::pair: break;
        }
        return 0.0;
    };
    // Keys computed once per row, not once per comparison.
    struct Keyed
    {
        bool perpetual;
        double value;
        QString pair;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SymbolModel& r = rows[i];
        keys.push_back({perpetualFirst && isPerpetualSymbol(r), number(r),
                        field == SortField::pair ? r.prefix.value_or(QString()) + r.suffix.value_or(QString()) : QString(),
                        i});
    }
    std::sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
        if (perpetualFirst && a.perpetual != b.perpetual)
            return a.perpetual;
        int c = 0;
        if (field == SortField::pair)
            c = QString::compare(a.pair, b.pair, Qt::CaseSensitive);
        else
            c = a.value < b.value ? -1 : (a.value > b.value ? 1 : 0);
        // Descending tests c > 0 and does not negate the ascending result, because equal rows must
        // compare false both ways for std::sort. The order among equal rows is not fixed.
        return desc ? c > 0 : c < 0;
    });
    std::vector<SymbolModel> sorted;
    sorted.reserve(rows.size());
    // Each index occurs once in keys, so no row is moved from twice.
    for (const Keyed& k : keys)
        sorted.push_back(std::move(rows[k.index]));
    rows = std::move(sorted);
}

bool MarketPriceListState::isPerpetualSymbol(const SymbolModel& row)
{
    if (row.symbol.isEmpty())
        return false;
    const QStringList parts = row.symbol.split(u'_');
    // A symbol without an underscore counts as perpetual, as does BTCUSD_PERP; BTCUSD_X does not.
    if (parts.size() == 1)
        return true;
    return parts.last().toUpper() == u"PERP";
}

void MarketPriceListState::toggleSort(SortField field)
{
    if (field != sortField) {
        sortField = field;
        sortOrder = SortOrder::asc;
        return;
    }
    switch (sortOrder) {
    case SortOrder::none: sortOrder = SortOrder::asc; break;
    case SortOrder::asc: sortOrder = SortOrder::desc; break;
    case SortOrder::desc: sortOrder = SortOrder::none; break;
    }
}

void MarketPriceListState::toggleSortFromContextMenu(SortField field)
{
    // With sorting off, the same field falls through and starts ascending, so a choice from here
    // leaves sorting on.
    if (field == sortField && sortOrder != SortOrder::none) {
        sortOrder = sortOrder == SortOrder::asc ? SortOrder::desc : SortOrder::asc;
        return;
    }
    sortField = field;
    sortOrder = SortOrder::asc;
}

QString MarketPriceListState::sortShortcut(SortField field, const std::optional<QString>& label) const
{
    const QString text = label.value_or(QString());
    if (!isSortActive(field))
        return text;
    const QString arrow = sortOrder == SortOrder::asc ? QStringLiteral("↑") : QStringLiteral("↓");
    return text.isEmpty() ? arrow : text + u' ' + arrow;
}

QString MarketPriceListState::buildPairText(const SymbolModel& row)
{
    const QString prefix = row.prefix.value_or(QString()).trimmed().toUpper();
    const QString suffix = row.suffix.value_or(QString()).trimmed().toUpper();
    // One half of the pair is enough; the symbol is used only when both are blank.
    if (!prefix.isEmpty() || !suffix.isEmpty())
        return prefix + suffix;
    const QString normalized = GeneralUtils::normalizeSymbolPair(row.symbol.trimmed().toUpper());
    return normalized.isEmpty() ? MarketRowText::missing() : normalized;
}

QString MarketPriceListState::buildVolumeText(const SymbolModel& row)
{
    if (!row.quoteVolume || !NumberFormatUtils::isFigure(*row.quoteVolume))
        return MarketRowText::missing();
    return NumberFormatUtils::formatCompact(row.quoteVolume, 2);
}

QString MarketPriceListState::buildMarketSubtitleText(const QString& contractTag, const SymbolModel& row)
{
    const QString tag = contractTag.trimmed();
    const QString volume = buildVolumeText(row);
    return tag.isEmpty() ? volume : tag + u' ' + volume;
}

QString MarketPriceListState::buildPriceText(const SymbolModel& row)
{
    // A price without its change percent counts as missing too, which keeps this text in step with
    // buildChangeText and valueColor.
    if (!row.latestPrice || !row.priceChangePercent)
        return MarketRowText::missing();
    return MarketRowText::formatLatestPrice(*row.latestPrice);
}

QString MarketPriceListState::buildChangeText(const SymbolModel& row)
{
    if (!row.latestPrice || !row.priceChangePercent || !NumberFormatUtils::isFigure(*row.priceChangePercent))
        return MarketRowText::missing();
    const double change = *row.priceChangePercent;
    // Zero gets a plus sign, matching valueColor, which paints it as a rise.
    return (change >= 0 ? QStringLiteral("+") : QString()) + GeneralUtils::formatNumber(change) + u'%';
}

QColor MarketPriceListState::valueColor(const SymbolModel& row)
{
    if (!row.latestPrice || !row.priceChangePercent)
        return Qt::white;
    return QColor::fromRgba(*row.priceChangePercent >= 0 ? MarketRowText::kUpColor : MarketRowText::kDownColor);
}

} // namespace morvi
