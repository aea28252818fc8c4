/*
 * Declares the controller that holds the quote board's state and derives its rows and texts from
 * it. Views read the reactive fields through the accessors and change them through the setters,
 * toggles and coroutines. Row lists are computed anew on each call from the stream's data and
 * those fields, so there is no cached list to refresh. The text builders are static and depend
 * only on the row they are given.
 */
#pragma once

#include <optional>
#include <set>
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/services/market/stream_service.h"
#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

class InputTextController;

enum class MarketTradeViewMode { list, grid };
enum class MarketTradeSortField { pair, price, change, high, low, volume, quoteVolume };
enum class MarketTradeSortOrder { none, asc, desc };

// The quote board's data: tabs, search, sort, favourites and every text it shows.
class MarketTradeController final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MarketTradeController)
public:
    MarketTradeController();
    ~MarketTradeController() override;

    InputTextController* searchController() const { return m_searchController; }
    // The reference is writable, but only setSearchQuery trims the text, just as only
    // setActiveNavIndex limits the index to the existing tabs.
    Rx<QString>& searchQuery() { return m_searchQuery; }
    Rx<int>& activeNavIndex() { return m_activeNavIndex; }
    Rx<MarketTradeViewMode>& viewMode() { return m_viewMode; }
    Rx<std::optional<MarketTradeSortField>>& sortField() { return m_sortField; }
    Rx<MarketTradeSortOrder>& sortOrder() { return m_sortOrder; }
    const Rx<MarketTradeSortOrder>& sortOrder() const { return m_sortOrder; }
    Rx<bool>& loading() { return m_loading; }
    Rx<std::set<QString>>& favorites() { return m_favorites; }

    // Sets loading while it runs and may overlap with another call; the flag drops when the newest
    // call ends. Exceptions reach the awaiting caller.
    QCoro::Task<void> loadMarketQuoteData();
    QStringList symbolNavTabs() const;
    int defaultSymbolNavIndex() const;
    void setActiveNavIndex(int index);
    void setSearchQuery(const QString& text);
    void setViewMode(MarketTradeViewMode mode);
    std::vector<SymbolModel> visibleMarketData() const;
    // Returns copies of the rows, so the list doesn't follow later stream updates until it is
    // requested again.
    std::vector<SymbolModel> sortedVisibleMarketData() const;
    void toggleSort(MarketTradeSortField field);
    void toggleSortFromContextMenu(MarketTradeSortField field);
    bool isSortFieldActive(MarketTradeSortField field) const;
    QString sortShortcutText(MarketTradeSortField field) const;
    bool isFavorite(const SymbolModel& row) const;
    QCoro::Task<void> toggleFavorite(SymbolModel row);

    static QString resolveSymbolKey(const SymbolModel& row);
    static QString buildSymbolPair(const SymbolModel& row);
    // Upper-cased letters and digits, folded to "USDT", "USDC" or "COIN" when it holds one.
    static QString modeLookupKey(const QString& mode);
    static QString buildPriceText(const SymbolModel& row);
    static QString buildChangeText(const SymbolModel& row);
    static QString buildChangeAmountText(const SymbolModel& row);
    static QString buildChangeAmountPercentText(const SymbolModel& row);
    static QString buildHighPriceText(const SymbolModel& row);
    static QString buildLowPriceText(const SymbolModel& row);
    static QString buildVolumeText(const SymbolModel& row);
    static QString buildQuoteVolumeText(const SymbolModel& row);

protected:
    void onInit() override;
    void onReady() override;
    void onClose() override;

private:
    QCoro::Task<void> loadFavoriteSymbols();
    void launchLoad();
    QString marketMode() const;

    InputTextController* m_searchController = nullptr;
    Rx<QString> m_searchQuery;
    // Index 0 is the watchlist, the one tab that exists without a config; a completed load
    // replaces it with the default tab.
    Rx<int> m_activeNavIndex{0};
    Rx<MarketTradeViewMode> m_viewMode{MarketTradeViewMode::grid};
    // Stays empty until a first sort is chosen, which differs from a chosen field whose order has
    // gone back to none.
    Rx<std::optional<MarketTradeSortField>> m_sortField;
    Rx<MarketTradeSortOrder> m_sortOrder{MarketTradeSortOrder::none};
    Rx<bool> m_loading{false};
    // Holds the upper-cased keys for the market mode at the last load; loading replaces the set as
    // a whole.
    Rx<std::set<QString>> m_favorites;
    // Both handles are kept so that onClose can cut exactly these two connections, after which
    // config changes start no further load.
    QMetaObject::Connection m_marketModeWatcher;
    QMetaObject::Connection m_exchangeWatcher;
    // Goes up by one with each load and is compared after the awaits to tell whether a newer load
    // has started.
    int m_loadGeneration = 0;
};

} // namespace morvi
