#pragma once

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <QColor>
#include <QString>
#include <QStringList>

#include "common/services/market/stream_service.h"

namespace morvi {

// Row keys and number texts shared by the home market list and the quote board.
namespace MarketRowText {

// Trimmed symbol, else trimmed prefix + trimmed suffix; upper case.
QString resolveSymbolKey(const SymbolModel& row);
// The "--" shown for a missing number.
inline QString missing() { return QStringLiteral("--"); }
// Latest price with the decimals its own shortest text carries (at least 2; 8 for an exponent form).
QString formatLatestPrice(double price);
// Fixed-point with `fractionDigits` decimals, trailing zeros and point dropped, no grouping.
// A non-zero value too small for those decimals keeps four significant digits instead of "0".
QString formatPlainNumber(double value, int fractionDigits = 6);

inline constexpr QRgb kUpColor = 0xFF5ECC89;
inline constexpr QRgb kDownColor = 0xFFED201D;
inline constexpr QRgb kAccentColor = 0xFFFF5714;

} // namespace MarketRowText

// The home market list's tabs, filter, sort and row texts (everything but the widgets).
class MarketPriceListState
{
public:
    enum class SortField { pair, price, change, volume };
    enum class SortOrder { none, asc, desc };

    int activePairIndex = 1;
    QString searchText;
    SortField sortField = SortField::price;
    SortOrder sortOrder = SortOrder::desc;
    std::optional<QString> selectedSymbolKey;
    std::set<QString> favoriteSymbols;

    static QString watchlistKey() { return QStringLiteral("watchlist_label"); }

    // At most eight categories, with the watchlist in front unless already listed.
    static QStringList currentNavList(const QStringList& symbolNavList);
    int resolveActivePairIndex(int count) const;
    // Rows of the active tab, or of the search; sorted.
    std::vector<SymbolModel> currentDataList(const std::vector<SymbolModel>& rows, const QStringList& symbolNavList,
                                             const QString& marketMode) const;
    void sortData(std::vector<SymbolModel>& rows, const QString& marketMode) const;
    static bool isPerpetualSymbol(const SymbolModel& row);
    // Header: none -> asc -> desc -> none; another field starts ascending.
    void toggleSort(SortField field);
    // Menu and keyboard: flips asc/desc; never turns sorting off.
    void toggleSortFromContextMenu(SortField field);
    bool isSortActive(SortField field) const { return sortField == field && sortOrder != SortOrder::none; }
    // The shortcut label followed by the direction arrow of the active field.
    QString sortShortcut(SortField field, const std::optional<QString>& label) const;
    bool isFavorite(const SymbolModel& row) const { return favoriteSymbols.count(MarketRowText::resolveSymbolKey(row)) > 0; }

    static QString buildPairText(const SymbolModel& row);
    static QString buildVolumeText(const SymbolModel& row);
    static QString buildMarketSubtitleText(const QString& contractTag, const SymbolModel& row);
    static QString buildPriceText(const SymbolModel& row);
    static QString buildChangeText(const SymbolModel& row);
    // Green at 0 or more, red below, white when price or change is missing.
    static QColor valueColor(const SymbolModel& row);
};

} // namespace morvi
