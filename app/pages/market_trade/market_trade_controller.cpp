/*
 * Loads the quote board's rows, filters and sorts them, and turns their figures into display text.
 * A load awaits the tab list, the symbol list and the favourites, then selects the default tab; it
 * runs when the controller is ready and again whenever the market mode or data source changes.
 * Rows are not stored here: visibleMarketData reads them from StreamService on each call and
 * sortedVisibleMarketData reorders that result. Tabs, search, sort and favourites live in reactive
 * fields shared by these methods. Services are looked up at each use and may be absent, in which
 * case the methods fall back to empty results or do nothing.
 */
#include "pages/market_trade/market_trade_controller.h"

#include <algorithm>
#include <cmath>

#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/utils/general_utils.h"
#include "common/utils/number_format_utils.h"
#include "common/widgets/input_widget.h"
#include "global/error_handlers.h"
#include "global/service_registry.h"
#include "pages/home/market_list/market_favorites.h"
#include "pages/home/market_list/market_list_rules.h"
#include "pages/home/market_list/market_price_target.h"

namespace morvi {

namespace {

// A missing value becomes an empty string, which can't contain the non-empty query it is searched
// for, so such a row just fails that test.
QString upper(const std::optional<QString>& t)
{
    return t.value_or(QString()).toUpper();
}

} // namespace

MarketTradeController::MarketTradeController()
    : m_searchController(new InputTextController(QString(), this))
{
}

MarketTradeController::~MarketTradeController() = default;

void MarketTradeController::onInit()
{
    // Without a config service no watcher is connected, and both connection handles stay
    // default-constructed.
    if (auto* config = tryFind<ConfigService>()) {
        m_marketModeWatcher =
            connect(config->marketMode().notifier(), &RxNotifier::changed, this, [this] { launchLoad(); });
        m_exchangeWatcher =
            connect(config->defaultDataSource().notifier(), &RxNotifier::changed, this, [this] { launchLoad(); });
    }
    connect(&MarketFavorites::instance(), &MarketFavorites::changed, this,
            [this](const QString& mode, const QObject* source) {
                // toggleFavorite announces with this controller as the source after updating its
                // own set, so reacting to that would only query the database again. Changes for
                // another market mode don't concern the set held here.
                if (source != this && mode == marketMode().trimmed())
                    MarketRowWindowOpeners::launch(loadFavoriteSymbols());
            });
}

void MarketTradeController::onReady()
{
    launchLoad();
}

void MarketTradeController::onClose()
{
    // Disconnecting a handle that was never connected only returns false, so this also works when
    // onInit found no config service.
    disconnect(m_marketModeWatcher);
    disconnect(m_exchangeWatcher);
}

void MarketTradeController::launchLoad()
{
    // The load is started and not awaited, so a second one can begin while the first is still
    // suspended; m_loadGeneration exists for that case.
    MarketRowWindowOpeners::launch(loadMarketQuoteData());
}

QString MarketTradeController::marketMode() const
{
    auto* config = tryFind<ConfigService>();
    return config ? config->marketMode().value() : QString();
}

QCoro::Task<void> MarketTradeController::loadMarketQuoteData()
{
    // Numbers this load so that only the newest one clears the loading flag. If load 1 is still
    // waiting when load 2 starts, the counter is 2; load 1 then finishes, sees 1 != 2 and leaves
    // the flag on for load 2.
    const int generation = ++m_loadGeneration;
    m_loading.set(true);
    try {
        co_await ConfigService::getSymbolNavList();
        if (auto* stream = tryFind<StreamService>())
            co_await stream->getSymbolListData();
        co_await loadFavoriteSymbols();
    } catch (...) {
        // A failed load must clear the flag too, or it would stay on for good. The exception is
        // then passed on, which skips the tab selection and the price check below.
        if (generation == m_loadGeneration)
            m_loading.set(false);
        throw;
    }
    // Done after the awaits because the default depends on how many tabs the config holds by then.
    // Each load that completes therefore returns the board to its default tab.
    m_activeNavIndex.set(defaultSymbolNavIndex());
    // Looked up afresh instead of reusing a pointer from before the awaits, as the service
    // registry may have changed while this coroutine was suspended.
    if (auto* stream = tryFind<StreamService>()) {
        const auto& rows = stream->marketData().items();
        const bool anyPrice = std::any_of(rows.begin(), rows.end(), [](const SymbolModel& r) { return r.latestPrice.has_value(); });
        // Rows without a single price among them trigger one more request; an empty list does not.
        // The stream is a parameter of the lambda, not a capture, because parameters are copied
        // into the coroutine frame while captures die with the temporary lambda at the first
        // suspension. The request isn't awaited, so loading may end before it does.
        if (!rows.empty() && !anyPrice)
            MarketRowWindowOpeners::launch([](StreamService* s) -> QCoro::Task<void> { co_await s->getSymbolList(); }(stream));
    }
    if (generation == m_loadGeneration)
        m_loading.set(false);
}

QStringList MarketTradeController::symbolNavTabs() const
{
    // The watchlist tab is always first, so the result is never empty and index 0 is valid even
    // without a config service. Blank entries are dropped: "USDT", " ", "USDC" gives three tabs,
    // with USDC at index 2.
    QStringList tabs{QStringLiteral("watchlist_label")};
    if (auto* config = tryFind<ConfigService>())
        for (const QString& entry : config->symbolNavList().value()) {
            const QString t = entry.trimmed();
            if (!t.isEmpty())
                tabs << t;
        }
    return tabs;
}

int MarketTradeController::defaultSymbolNavIndex() const
{
    // Prefers the first tab after the watchlist and falls back to the watchlist when it stands
    // alone.
    return symbolNavTabs().size() >= 2 ? 1 : 0;
}

void MarketTradeController::setActiveNavIndex(int index)
{
    const int count = int(symbolNavTabs().size());
    // Out-of-range input is pulled to the nearest tab: with three tabs, 7 becomes 2 and -1 becomes
    // 0.
    m_activeNavIndex.set(count == 0 ? 0 : std::clamp(index, 0, count - 1));
}

void MarketTradeController::setSearchQuery(const QString& text)
{
    // Trimming makes a query of nothing but spaces count as no search, so the active tab keeps
    // filtering.
    m_searchQuery.set(text.trimmed());
}

void MarketTradeController::setViewMode(MarketTradeViewMode mode)
{
    m_viewMode.set(mode);
}

QString MarketTradeController::modeLookupKey(const QString& mode)
{
    // Lets a tab label and a row's mode match despite different spelling: "usdt-m" is cleaned to
    // "USDTM" and "USDT_M" likewise, and both fold to "USDT". The keys are tried in order, so text
    // holding both USDT and USDC yields "USDT". Text with none of the three comes back cleaned,
    // and may be empty.
    const QString t = mode.trimmed().toUpper();
    QString cleaned;
    cleaned.reserve(t.size());
    for (QChar c : t)
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            cleaned += c;
    for (const char* key : {"USDT", "USDC", "COIN"})
        if (cleaned.contains(QLatin1String(key)))
            return QString::fromLatin1(key);
    return cleaned;
}

std::vector<SymbolModel> MarketTradeController::visibleMarketData() const
{
    auto* stream = tryFind<StreamService>();
    if (!stream || stream->marketData().isEmpty())
        return {};
    const std::vector<SymbolModel>& rows = stream->marketData().items();
    const QStringList tabs = symbolNavTabs();
    // The index is clamped again on reading, since the tab list may have become shorter after the
    // index was stored.
    const QString tab = tabs.at(std::clamp(m_activeNavIndex.value(), 0, int(tabs.size()) - 1));
    const QString query = m_searchQuery.value().toUpper();
    std::vector<SymbolModel> out;
    out.reserve(rows.size());
    // A search looks through every row and ignores the active tab; the tab filters below apply
    // only when the query is empty.
    if (!query.isEmpty()) {
        for (const SymbolModel& r : rows)
            if (r.symbol.toUpper().contains(query) || upper(r.prefix).contains(query) || upper(r.suffix).contains(query))
                out.push_back(r);
    } else if (tab == u"watchlist_label") {
        for (const SymbolModel& r : rows)
            if (m_favorites.value().count(resolveSymbolKey(r)))
                out.push_back(r);
    } else if (marketMode() == u"Futures") {
        // A label without ASCII letters or digits gives an empty key. The test in the loop stops
        // it from matching rows whose own mode also cleans to nothing.
        const QString key = modeLookupKey(tab);
        for (const SymbolModel& r : rows)
            if (r.mode && !key.isEmpty() && modeLookupKey(*r.mode) == key)
                out.push_back(r);
    } else {
        const QString quote = tab.toUpper();
        for (const SymbolModel& r : rows)
            if (r.suffix.value_or(QString()).trimmed().toUpper() == quote)
                out.push_back(r);
    }
    // Default order: highest quote volume first, then highest price, with missing figures counted
    // as 0. Rows equal in both keep the order of the stream.
    std::stable_sort(out.begin(), out.end(), [](const SymbolModel& a, const SymbolModel& b) {
        const double qa = a.quoteVolume.value_or(0);
        const double qb = b.quoteVolume.value_or(0);
        if (qa != qb)
            return qa > qb;
        return a.latestPrice.value_or(0) > b.latestPrice.value_or(0);
    });
    return out;
}

std::vector<SymbolModel> MarketTradeController::sortedVisibleMarketData() const
{
    std::vector<SymbolModel> rows = visibleMarketData();
    const std::optional<MarketTradeSortField> field = m_sortField.value();
    const MarketTradeSortOrder order = m_sortOrder.value();
    // Returning early leaves the quote-volume order from visibleMarketData in place.
    if (!field || order == MarketTradeSortOrder::none)
        return rows;
    const bool desc = order == MarketTradeSortOrder::desc;
    if (*field == MarketTradeSortField::pair) {
        // The pair text is built once per row instead of in each comparison. Only these keys with
        // their row indices get sorted; afterwards each row is moved out exactly once, because
        // every index occurs once.
        std::vector<std::pair<QString, std::size_t>> keys;
        keys.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            keys.emplace_back(buildSymbolPair(rows[i]).toUpper(), i);
        std::stable_sort(keys.begin(), keys.end(), [desc](const auto& a, const auto& b) {
            const int c = QString::compare(a.first, b.first, Qt::CaseSensitive);
            return desc ? c > 0 : c < 0;
        });
        std::vector<SymbolModel> out;
        out.reserve(rows.size());
        for (const auto& k : keys)
            out.push_back(std::move(rows[k.second]));
        return out;
    }
    auto value = [f = *field](const SymbolModel& r) {
        switch (f) {
        case MarketTradeSortField::price: return r.latestPrice.value_or(0);
        case MarketTradeSortField::change: return r.priceChangePercent.value_or(0);
        case MarketTradeSortField::high: return r.highPrice.value_or(0);
        case MarketTradeSortField::low: return r.lowPrice.value_or(0);
        case MarketTradeSortField::volume: return r.volume.value_or(0);
        case MarketTradeSortField::quoteVolume: return r.quoteVolume.value_or(0);
        case MarketTradeSortField::pair: break;
        }
        // Written as 0.0 because all returns of a lambda with a deduced type must agree on double.
        // The pair case ends up here, though that field has already returned above.
        return 0.0;
    };
    // Stability matters in both directions: rows with equal values keep their quote-volume order,
    // and a descending sort doesn't reverse them.
    std::stable_sort(rows.begin(), rows.end(), [&](const SymbolModel& a, const SymbolModel& b) {
        const double va = value(a);
        const double vb = value(b);
        return desc ? va > vb : va < vb;
    });
    return rows;
}

void MarketTradeController::toggleSort(MarketTradeSortField field)
{
    // A newly picked field starts ascending. Repeated calls on the same field go ascending,
    // descending, none and ascending again; at none the field stays set, so the order has to be
    // read along with it.
    if (m_sortField.value() != field) {
        m_sortField.set(field);
        m_sortOrder.set(MarketTradeSortOrder::asc);
        return;
    }
    switch (m_sortOrder.value()) {
    case MarketTradeSortOrder::none: m_sortOrder.set(MarketTradeSortOrder::asc); break;
    case MarketTradeSortOrder::asc: m_sortOrder.set(MarketTradeSortOrder::desc); break;
    case MarketTradeSortOrder::desc: m_sortOrder.set(MarketTradeSortOrder::none); break;
    }
}

void MarketTradeController::toggleSortFromContextMenu(MarketTradeSortField field)
{
    // Unlike toggleSort, this never reaches none: an active field flips between ascending and
    // descending, and anything else starts ascending.
    if (m_sortField.value() == field && m_sortOrder.value() != MarketTradeSortOrder::none) {
        m_sortOrder.set(m_sortOrder.value() == MarketTradeSortOrder::asc ? MarketTradeSortOrder::desc
                                                                          : MarketTradeSortOrder::asc);
        return;
    }
    m_sortField.set(field);
    m_sortOrder.set(MarketTradeSortOrder::asc);
}

bool MarketTradeController::isSortFieldActive(MarketTradeSortField field) const
{
    // The field alone isn't enough, as toggleSort keeps it when the order returns to none. An
    // unset field equals no value, so the result is false before the first sort.
    return m_sortField.value() == field && m_sortOrder.value() != MarketTradeSortOrder::none;
}

QString MarketTradeController::sortShortcutText(MarketTradeSortField field) const
{
    if (!isSortFieldActive(field))
        return {};
    return m_sortOrder.value() == MarketTradeSortOrder::asc ? QStringLiteral("↑") : QStringLiteral("↓");
}

bool MarketTradeController::isFavorite(const SymbolModel& row) const
{
    return m_favorites.value().count(resolveSymbolKey(row)) > 0;
}

QCoro::Task<void> MarketTradeController::loadFavoriteSymbols()
{
    const QString mode = marketMode().trimmed();
    // Filled apart from m_favorites, so readers see the old set until the query has returned. With
    // no mode or no database it stays empty, and the update below clears the favourites.
    std::set<QString> next;
    auto* db = tryFind<DatabaseService>();
    if (!mode.isEmpty() && db) {
        const QStringList symbols = co_await db->getFavoriteSymbols(mode);
        for (const QString& s : symbols)
            next.insert(s.toUpper());
    }
    m_favorites.update([&next](std::set<QString>& set) { set = std::move(next); });
}

// The row is taken by value because the coroutine outlives the call's first suspension, when a
// reference to the caller's row might no longer be valid.
QCoro::Task<void> MarketTradeController::toggleFavorite(SymbolModel row)
{
    const QString key = resolveSymbolKey(row);
    const QString mode = marketMode().trimmed();
    auto* db = tryFind<DatabaseService>();
    if (key.isEmpty() || mode.isEmpty() || !db)
        co_return;
    // Decided once before the await, so the database and the set in memory change in the same
    // direction.
    const bool wasFavorite = m_favorites.value().count(key) > 0;
    if (wasFavorite)
        co_await db->removeFavoriteSymbol(mode, key);
    else
        co_await db->addFavoriteSymbol(mode, key);
    // Comes after the database write: if that throws, the set stays as it was and nothing is
    // announced.
    m_favorites.update([&](std::set<QString>& set) {
        if (wasFavorite)
            set.erase(key);
        else
            set.insert(key);
    });
    MarketFavorites::instance().announce(mode, this);
}

QString MarketTradeController::resolveSymbolKey(const SymbolModel& row)
{
    return MarketRowText::resolveSymbolKey(row);
}

QString MarketTradeController::buildSymbolPair(const SymbolModel& row)
{
    const QString symbol = row.symbol.trimmed();
    if (!symbol.isEmpty()) {
        const QString normalized = GeneralUtils::normalizeSymbolPair(symbol);
        if (!normalized.isEmpty())
            return normalized;
    }
    // Used when the symbol is blank or normalises to nothing. Missing parts count as empty, so the
    // result can be empty too.
    return (row.prefix.value_or(QString()) + row.suffix.value_or(QString())).toUpper();
}

namespace {

QString numberText(const std::optional<double>& v)
{
    if (!v || !NumberFormatUtils::isFigure(*v))
        return MarketRowText::missing();
    return MarketRowText::formatPlainNumber(*v, 6);
}

QString percentText(double percent)
{
    return NumberFormatUtils::formatThousands(percent, 3, QString(), true, false);
}

std::optional<double> changeAmount(const SymbolModel& row)
{
    if (!row.latestPrice || !row.priceChangePercent)
        return std::nullopt;
    if (!NumberFormatUtils::isFigure(*row.latestPrice) || !NumberFormatUtils::isFigure(*row.priceChangePercent))
        return std::nullopt;
    // Recovers the earlier price from the percentage. At 110 with +10 the factor is 1.1, the
    // earlier price 100 and the change 10. At -100 the factor is 0, and the division would have no
    // usable result, so no amount is returned.
    const double factor = *row.priceChangePercent / 100.0 + 1.0;
    if (factor == 0 || !std::isfinite(factor))
        return std::nullopt;
    const double price = *row.latestPrice;
    return price - price / factor;
}

QString compactOrMissing(const std::optional<double>& v)
{
    const double value = v.value_or(0);
    // Written as a negated comparison so that NaN is rejected along with zero, negative and absent
    // values.
    if (!(value > 0) || !NumberFormatUtils::isFigure(value))
        return MarketRowText::missing();
    return NumberFormatUtils::formatCompact(value);
}

} // namespace

QString MarketTradeController::buildPriceText(const SymbolModel& row)
{
    return numberText(row.latestPrice);
}

QString MarketTradeController::buildHighPriceText(const SymbolModel& row)
{
    return numberText(row.highPrice);
}

QString MarketTradeController::buildLowPriceText(const SymbolModel& row)
{
    return numberText(row.lowPrice);
}

QString MarketTradeController::buildChangeText(const SymbolModel& row)
{
    if (!row.priceChangePercent || !NumberFormatUtils::isFigure(*row.priceChangePercent))
        return MarketRowText::missing();
    const double p = *row.priceChangePercent;
    // Zero also gets the plus sign; for negative values nothing is added in front.
    return (p >= 0 ? QStringLiteral("+") : QString()) + percentText(p) + u'%';
}

QString MarketTradeController::buildChangeAmountText(const SymbolModel& row)
{
    const std::optional<double> amount = changeAmount(row);
    if (!amount)
        return MarketRowText::missing();
    return (*amount >= 0 ? QStringLiteral("+") : QString()) + MarketRowText::formatPlainNumber(*amount, 6);
}

QString MarketTradeController::buildChangeAmountPercentText(const SymbolModel& row)
{
    // An amount exists only when the row has both a price and a percentage, so this check is what
    // permits dereferencing priceChangePercent below.
    if (!changeAmount(row))
        return MarketRowText::missing();
    return buildChangeAmountText(row) + u'(' + percentText(*row.priceChangePercent) + QStringLiteral("%)");
}

QString MarketTradeController::buildVolumeText(const SymbolModel& row)
{
    return compactOrMissing(row.volume);
}

QString MarketTradeController::buildQuoteVolumeText(const SymbolModel& row)
{
    return compactOrMissing(row.quoteVolume);
}

} // namespace morvi
