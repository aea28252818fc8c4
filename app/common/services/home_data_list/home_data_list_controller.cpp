#include "common/services/home_data_list/home_data_list_controller.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>

#include <QDateTime>
#include <QDebug>
#include <QPointer>

#include "common/i18n/translation.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/trading/home_tables/home_table_edits.h"
#include "common/trading/trading_snapshot.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"
#include "global/service_registry.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

std::vector<JsonObject> cloneRows(const std::vector<UnifiedOrder>& records)
{
    std::vector<JsonObject> out;
    out.reserve(records.size());
    for (const auto& r : records)
        out.push_back(r.raw());
    return out;
}

std::vector<JsonObject> cloneRows(const std::vector<UnifiedPosition>& records)
{
    std::vector<JsonObject> out;
    out.reserve(records.size());
    for (const auto& r : records)
        out.push_back(r.raw());
    return out;
}

std::vector<JsonObject> rowsOf(const OrderRowList& list)
{
    std::vector<JsonObject> out;
    out.reserve(list.size());
    for (const OrderRow& r : list)
        out.push_back(r);
    return out;
}

QString fieldText(const Json& record, std::string_view key)
{
    return JsonRead::str(record, key).trimmed();
}

QString rowAccountName(const JsonObject& row)
{
    for (std::string_view k : {"account", "accountName"})
        if (R::present(row, k))
            return R::text(row, k);
    return {};
}

// A time value as epoch milliseconds: integers as they are, other numbers cut, texts as integers or
// date-times; 0 when none.
qint64 readTime(const Json& v)
{
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64())
        return qint64(v.get_uint64());
    if (v.is_double())
        return std::isfinite(v.get_double()) ? qint64(v.get_double()) : 0;
    if (v.is_string()) {
        const QString t = fromJsonString(v.get_string()).trimmed();
        bool ok = false;
        const qint64 n = t.toLongLong(&ok);
        if (ok)
            return n;
        const QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
        return d.isValid() ? d.toMSecsSinceEpoch() : 0;
    }
    return 0;
}

} // namespace

HomeDataListController::HomeDataListController(QObject* parent)
    : Controller(parent)
{
    // The open-order tables count with their own rules; the count reuses the table's run.
    spotOpenOrderCounter = [this](const std::vector<JsonObject>& rows, bool listFilters) {
        return home_tables::countSpotOpenOrdersForDisplay(
            home_tables::shareAll(listFilters ? applyFilters(rows) : rows));
    };
    setPendingSpotOpenOrderTpSl = [this](const JsonObject& row, std::optional<double> tp, std::optional<double> sl) {
        spotOpenOrderBoard.setPendingTpSl(row, tp, sl);
    };
    clearPendingSpotOpenOrderTpSl = [this](const JsonObject& row, bool clearTp, bool clearSl) {
        spotOpenOrderBoard.clearPendingTpSl(row, clearTp, clearSl);
    };
    connect(this, &HomeDataListController::futuresOpenOrderRemoved, this,
            [this](const JsonObject& row) { futuresOpenOrderBoard.clearPendingByRemovedEvent(row); });
}

std::optional<JsonObject> HomeDataListController::currentLoginAccount() const
{
    std::optional<Json> account;
    if (m_accounts.currentLoggedIn)
        account = m_accounts.currentLoggedIn();
    else if (auto* orders = tryFind<OrderService>(); orders && orders->accountSource().currentLoggedIn)
        account = orders->accountSource().currentLoggedIn();
    if (!account || !account->is_object())
        return std::nullopt;
    return account->as_object();
}

home_tables::HomeListFilter HomeDataListController::listFilter() const
{
    home_tables::HomeListFilter f;
    f.loginAccountKey = resolveCurrentLoginAccountKey();
    f.keyword = searchKeyword.value();
    QList<Json> accounts;
    if (m_accounts.accounts)
        accounts = m_accounts.accounts();
    else if (auto* orders = tryFind<OrderService>(); orders && orders->accountSource().records)
        accounts = orders->accountSource().records();
    for (const Json& a : accounts)
        if (a.is_object())
            f.storedAccounts.push_back(a.as_object());
    return f;
}

HomeDataListController::~HomeDataListController() = default;

const TradingSnapshotGateway& HomeDataListController::gateway() const
{
    return m_gateway ? *m_gateway : OrderServiceTradingSnapshotGateway::instance();
}

QString HomeDataListController::marketMode() const
{
    auto* config = tryFind<ConfigService>();
    return config ? config->marketMode().value() : QStringLiteral("Futures");
}

// --- Lifecycle ---

void HomeDataListController::onReady()
{
    update(QStringLiteral("data_list"));
    if (auto* bridge = tryFind<HomePresentationBridgeService>()) {
        QPointer<HomeDataListController> self(this);
        HomeDataListPresentation p;
        p.resetDataListForMarketMode = [self](const QString& mode) {
            if (self)
                self->resetForMarketMode(mode);
        };
        p.setPendingSpotOpenOrderTpSl = [self](const QVariant& row, std::optional<double> tp, std::optional<double> sl) {
            if (self && self->setPendingSpotOpenOrderTpSl)
                if (const auto parsed = parseJson(row.toString().toStdString()); parsed && parsed->is_object())
                    self->setPendingSpotOpenOrderTpSl(parsed->as_object(), tp, sl);
        };
        p.clearPendingSpotOpenOrderTpSl = [self](const QVariant& row, bool clearTp, bool clearSl) {
            if (self && self->clearPendingSpotOpenOrderTpSl)
                if (const auto parsed = parseJson(row.toString().toStdString()); parsed && parsed->is_object())
                    self->clearPendingSpotOpenOrderTpSl(parsed->as_object(), clearTp, clearSl);
        };
        bridge->registerDataListPresentation(std::move(p));
    }
    startFuturesSnapshotTimer();
    if (auto* config = tryFind<ConfigService>()) {
        m_connections << config->marketMode().listen(this, [this](const QString& mode) {
            const int last = int(currentTabs().size()) - 1;
            if (currentMainTab.value() > last)
                currentMainTab.set(last);
            if (mode == QLatin1String("Futures"))
                scheduleRefreshFuturesForCurrentAccount(false);
        });
    }
    if (auto* logs = tryFind<LogService>())
        m_connections << logs->runtimeLogs.listen(this, [this](const auto&) { handleRuntimeLogSourceChanged(); });
    m_connections << searchKeyword.listen(this, [this](const QString&) {
        if (isRuntimeLogTabActive()) {
            refreshRuntimeLogVisibleEntries();
            scheduleRuntimeLogScrollToLatest();
        }
    });
    if (isRuntimeLogTabActive()) {
        refreshRuntimeLogVisibleEntries();
        scheduleRuntimeLogScrollToLatest();
    }
    if (isFuturesMode())
        scheduleRefreshFuturesForCurrentAccount(false);
    if (auto* orders = tryFind<OrderService>(); orders && orders->runtimeEventStream())
        m_connections << connect(orders->runtimeEventStream(), &OrderRuntimeEventStream::event, this,
                                 [this](const OrderServiceRuntimeEvent& e) { handleOrderServiceRuntimeEvent(e); });
}

void HomeDataListController::onClose()
{
    if (auto* bridge = tryFind<HomePresentationBridgeService>())
        bridge->unregisterDataListPresentation();
    m_timer.cancel();
    futuresOpenOrderBoard.close();
    spotOpenOrderBoard.close();
    for (const auto& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_logScroll = {};
}

// --- Tabs ---

void HomeDataListController::switchMainTab(int index)
{
    const bool historyTab = isFuturesMode() && (index == 2 || index == 3);
    const auto followUp = [this] {
        if (isRuntimeLogTabActive()) {
            refreshRuntimeLogVisibleEntries();
            scheduleRuntimeLogScrollToLatest();
        }
    };
    if (index == currentMainTab.value()) {
        if (historyTab)
            scheduleRefreshFuturesForCurrentAccount(true);
        followUp();
        return;
    }
    currentMainTab.set(index);
    resetListFiltersForTab();
    followUp();
    if (historyTab)
        scheduleRefreshFuturesForCurrentAccount(true);
}

void HomeDataListController::resetForMarketMode(const QString& mode)
{
    Q_UNUSED(mode);
    currentMainTab.set(0);
    futuresOrderHistoryTypeTab.set(0);
    futuresOpenOrderTypeTab.set(0);
    futuresRefreshLoading.set(false);
    resetListFiltersForTab();
    update(QStringLiteral("data_list"));
}

void HomeDataListController::storeActiveTabRect(double left, double width)
{
    if (std::abs(left - activeTabLeft.value()) >= 0.5 || std::abs(width - activeTabWidth.value()) >= 0.5) {
        activeTabLeft.set(left);
        activeTabWidth.set(width);
    }
}

QStringList HomeDataListController::buildTabsWithCount()
{
    const int last = int(currentTabs().size()) - 1;
    currentMainTab.set(std::clamp(currentMainTab.value(), 0, last));
    const int active = currentMainTab.value();
    const auto withCount = [](const QString& key, int count) {
        const QString title = lookUpText(key);
        return count > 0 ? title + QStringLiteral("(%1)").arg(count) : title;
    };
    const auto countOf = [this](const auto& counter, const std::vector<JsonObject>& rows, bool listFilters) {
        if (counter)
            return counter(rows, listFilters);
        return listFilters ? countWithFilters(rows) : int(rows.size());
    };
    const TradingSnapshot snapshot = buildCurrentTradingSnapshot();
    if (isFuturesMode()) {
        const std::vector<JsonObject> positions = cloneRows(snapshot.futuresPositions);
        const int positionCount = active == 0 ? countWithFilters(positions) : int(positions.size());
        futuresOpenOrderBoard.setListFilter(listFilter());
        const int orderCount = futuresOpenOrderBoard.assemble(currentFuturesOpenOrderRowRefs(), active == 1)->total();
        return {withCount(futuresTabs[0], positionCount), withCount(futuresTabs[1], orderCount),
                lookUpText(futuresTabs[2]), lookUpText(futuresTabs[3]), lookUpText(futuresTabs[4])};
    }
    const std::vector<JsonObject> orders = cloneRows(snapshot.spotOpenOrders);
    const int orderCount = countOf(spotOpenOrderCounter, orders, active == 0);
    return {withCount(spotTabs[0], orderCount), lookUpText(spotTabs[1]), lookUpText(spotTabs[2]),
            lookUpText(spotTabs[3]), lookUpText(spotTabs[4])};
}

// --- Rows of the login account ---

std::optional<QString> HomeDataListController::resolveCurrentLoginAccountKey() const
{
    std::optional<Json> account;
    if (m_accounts.currentLoggedIn) {
        account = m_accounts.currentLoggedIn();
    } else if (auto* orders = tryFind<OrderService>(); orders && orders->accountSource().currentLoggedIn) {
        account = orders->accountSource().currentLoggedIn();
    }
    if (!account || !account->is_object())
        return std::nullopt;
    const QString key = AccountKeyUtils::resolve(*account).trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

QString HomeDataListController::resolveRowAccountKey(const JsonObject& row) const
{
    const QString platform = R::trimmed(row, "platform");
    const QString own = R::trimmed(row, "accountKey");
    if (!own.isEmpty())
        return AccountKeyUtils::canonical(own, platform);
    const QString account = R::trimmed(row, "account");
    if (platform.isEmpty() || account.isEmpty())
        return {};
    QList<Json> accounts;
    if (m_accounts.accounts)
        accounts = m_accounts.accounts();
    else if (auto* orders = tryFind<OrderService>(); orders && orders->accountSource().records)
        accounts = orders->accountSource().records();
    for (const Json& a : accounts) {
        if (fieldText(a, "platform").compare(platform, Qt::CaseInsensitive) != 0)
            continue;
        if (resolveAccountDisplayName(a) == account || fieldText(a, "name") == account)
            return AccountKeyUtils::resolve(a);
    }
    return {};
}

QString HomeDataListController::resolveAccountDisplayName(const Json& account)
{
    const QString name = fieldText(account, "name");
    return name.isEmpty() ? AccountKeyUtils::resolve(account) : name;
}

std::vector<JsonObject> HomeDataListController::applyFilters(const std::vector<JsonObject>& rows) const
{
    std::vector<JsonObject> out;
    const QString login = resolveCurrentLoginAccountKey().value_or(QString());
    if (login.isEmpty())
        return out;
    const QString keyword = searchKeyword.value().trimmed().toLower();
    for (const JsonObject& row : rows) {
        if (resolveRowAccountKey(row) != login)
            continue;
        if (!keyword.isEmpty() && !R::text(row, "symbol").toLower().contains(keyword)
            && !rowAccountName(row).toLower().contains(keyword))
            continue;
        out.push_back(row);
    }
    return out;
}

std::vector<JsonObject> HomeDataListController::filterRowsByCurrentLoginAccount(const std::vector<JsonObject>& rows) const
{
    std::vector<JsonObject> out;
    const QString login = resolveCurrentLoginAccountKey().value_or(QString()).trimmed();
    if (login.isEmpty())
        return out;
    for (const JsonObject& row : rows)
        if (resolveRowAccountKey(row) == login)
            out.push_back(row);
    return out;
}

std::pair<QString, QString> HomeDataListController::resolveSymbolPrefixSuffix(const QString& symbol)
{
    const QString text = symbol.trimmed().toUpper();
    if (text.isEmpty())
        return {};
    if (auto* config = tryFind<ConfigService>()) {
        const bool futures = config->marketMode().value() == QLatin1String("Futures");
        const Json row = config->findSymbolCatalogItem(futures, config->resolveActiveExchangePlatform(), text, QString());
        for (const auto& [base, quote] : {std::pair{"prefix", "suffix"}, std::pair{"base_asset", "quote_asset"}}) {
            const QString b = JsonRead::str(row, base).trimmed().toUpper();
            const QString q = JsonRead::str(row, quote).trimmed().toUpper();
            if (!b.isEmpty() && !q.isEmpty())
                return {b, q};
        }
    }
    for (const char* quote : {"USDT", "USDC", "USD", "BTC", "ETH"}) {
        const QLatin1String q(quote);
        if (text.endsWith(q) && text.size() > q.size())
            return {text.left(text.size() - q.size()), QString(q)};
    }
    if (text.size() <= 4)
        return {text, QString()};
    return {text.left(text.size() - 4), text.right(4)};
}

TradingSnapshot HomeDataListController::buildCurrentTradingSnapshot() const
{
    if (!resolveCurrentLoginAccountKey())
        return TradingSnapshot::empty();
    return gateway().buildCurrentAccountSnapshot();
}

std::vector<JsonObject> HomeDataListController::buildCurrentFuturesPositionRows() const
{
    return cloneRows(buildCurrentTradingSnapshot().futuresPositions);
}

std::vector<JsonObject> HomeDataListController::buildCurrentFuturesOpenOrderRows() const
{
    return cloneRows(buildCurrentTradingSnapshot().futuresOpenOrders);
}

home_tables::Rows HomeDataListController::currentFuturesOpenOrderRowRefs()
{
    const std::optional<QString> login = resolveCurrentLoginAccountKey();
    if (!login)
        return {};
    auto* orders = tryFind<OrderService>();
    if (!orders || m_gateway)
        return home_tables::shareAll(buildCurrentFuturesOpenOrderRows());
    if (!m_futuresOrderRows)
        m_futuresOrderRows = std::make_unique<home_tables::AccountRowsSource>(orders->futuresOpenOrders());
    return m_futuresOrderRows->rowsOf(*login);
}

std::vector<JsonObject> HomeDataListController::buildCurrentSpotOpenOrderRows() const
{
    return cloneRows(buildCurrentTradingSnapshot().spotOpenOrders);
}

std::vector<JsonObject> HomeDataListController::buildCurrentFuturesPositionHistoryRows() const
{
    auto* orders = tryFind<OrderService>();
    return orders ? filterRowsByCurrentLoginAccount(rowsOf(orders->futuresPositionHistory())) : std::vector<JsonObject>{};
}

std::vector<JsonObject> HomeDataListController::buildCurrentFuturesOrderHistoryRows() const
{
    auto* orders = tryFind<OrderService>();
    return orders ? filterRowsByCurrentLoginAccount(rowsOf(orders->futuresOrderHistory())) : std::vector<JsonObject>{};
}

std::vector<JsonObject> HomeDataListController::buildCurrentSpotOrderHistoryRows() const
{
    auto* orders = tryFind<OrderService>();
    return orders ? filterRowsByCurrentLoginAccount(rowsOf(orders->spotOrderHistory())) : std::vector<JsonObject>{};
}

std::vector<JsonObject> HomeDataListController::buildCurrentSpotTradeRows() const
{
    auto* orders = tryFind<OrderService>();
    return orders ? filterRowsByCurrentLoginAccount(rowsOf(orders->spotTradeHistory())) : std::vector<JsonObject>{};
}

double HomeDataListController::asNum(const Json& value)
{
    if (value.is_int64())
        return double(value.get_int64());
    if (value.is_uint64())
        return double(value.get_uint64());
    if (value.is_double())
        return value.get_double();
    if (value.is_string()) {
        const std::optional<double> d = numberFromText(view(value.get_string()));
        return d.value_or(0);
    }
    return 0;
}

double HomeDataListController::asNum(const JsonObject& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    return v ? asNum(*v) : 0;
}

std::optional<double> HomeDataListController::parseInputNumber(const QString& text)
{
    return home_tables::parseInputDouble(text);
}

double HomeDataListController::parseInputDouble(const QString& text)
{
    return parseInputNumber(text).value_or(0);
}

// --- Futures refresh ---

void HomeDataListController::scheduleRefreshFuturesForCurrentAccount(bool showLoading)
{
    if (m_refreshInFlight) {
        m_refreshQueued = true;
        return;
    }
    (void)refreshFuturesForCurrentAccount(showLoading);
}

QCoro::Task<void> HomeDataListController::refreshFuturesForCurrentAccount(bool showLoading)
{
    if (m_refreshInFlight) {
        m_refreshQueued = true;
        co_return;
    }
    QPointer<HomeDataListController> self(this);
    m_refreshInFlight = true;
    if (showLoading)
        futuresRefreshLoading.set(true);
    try {
        do {
            m_refreshQueued = false;
            co_await runSingleFuturesSnapshotRefresh();
            if (!self)
                co_return;
        } while (m_refreshQueued);
    } catch (const std::exception& e) {
        // The next request starts afresh; nothing escapes into the timer.
        if (!self)
            co_return;
        qDebug().noquote() << "[HomeDataList][refresh-error] error=" << e.what();
        m_refreshQueued = false;
    } catch (...) {
        if (!self)
            co_return;
        qDebug().noquote() << "[HomeDataList][refresh-error] error=unknown";
        m_refreshQueued = false;
    }
    m_refreshInFlight = false;
    if (showLoading)
        futuresRefreshLoading.set(false);
}

QCoro::Task<void> HomeDataListController::runSingleFuturesSnapshotRefresh()
{
    ++m_refreshPasses;
    std::optional<Json> account;
    if (m_accounts.currentLoggedIn)
        account = m_accounts.currentLoggedIn();
    else if (auto* orders = tryFind<OrderService>(); orders && orders->accountSource().currentLoggedIn)
        account = orders->accountSource().currentLoggedIn();
    if (!account || !account->is_object())
        co_return;
    const int statusNumber = JsonRead::str(*account, "status").trimmed().toInt();
    if (statusNumber != 1 || !fieldText(*account, "message").isEmpty())
        co_return;
    const QString accountKey = AccountKeyUtils::resolve(*account).trimmed();
    if (fieldText(*account, "platform").isEmpty() || accountKey.isEmpty())
        co_return;
    std::optional<Json> record = account;
    if (fieldText(*account, "apiKey").isEmpty() || fieldText(*account, "apiSecret").isEmpty()) {
        auto* orders = tryFind<OrderService>();
        const auto& load = m_accounts.withCredentials ? m_accounts.withCredentials
                                                      : (orders ? orders->accountSource().withCredentials : nullptr);
        if (load) {
            auto loader = load;
            record = co_await loader(*account);
        }
    }
    if (!record || fieldText(*record, "apiKey").isEmpty())
        co_return;
    const OrderAccount orderAccount = OrderService::toOrderAccount(*record, accountKey);
    if (m_accounts.refreshFutures) {
        auto refresh = m_accounts.refreshFutures;
        co_await refresh(orderAccount);
        co_return;
    }
    auto* orders = tryFind<OrderService>();
    if (!orders)
        co_return;
    co_await orders->refreshOrdersForAccount(orderAccount, true, true);
}

void HomeDataListController::startFuturesSnapshotTimer()
{
    m_timer.cancel();
    m_timer = Clock::periodic(kFuturesRefreshPeriodMs, this, [this] {
        if (isFuturesMode())
            scheduleRefreshFuturesForCurrentAccount(false);
    });
}

// --- Positions ---

std::vector<JsonObject> HomeDataListController::applyFuturesPositionFilters(const std::vector<JsonObject>& rows) const
{
    std::vector<JsonObject> filtered = applyFilters(rows);
    if (filtered.size() < 2)
        return filtered;
    struct Keyed
    {
        qint64 time;
        QString account, symbol, positionSide, side;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(filtered.size());
    for (std::size_t i = 0; i < filtered.size(); ++i) {
        const JsonObject& r = filtered[i];
        keys.push_back({resolvePositionOrderTime(r), R::text(r, "accountKey"), R::text(r, "symbol").toUpper(),
                        R::text(r, "positionSide").toUpper(), R::text(r, "side").toUpper(), i});
    }
    std::sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
        if (a.time != b.time)
            return a.time > b.time;
        if (const int c = a.account.compare(b.account); c != 0)
            return c < 0;
        if (const int c = a.symbol.compare(b.symbol); c != 0)
            return c < 0;
        if (const int c = a.positionSide.compare(b.positionSide); c != 0)
            return c < 0;
        if (const int c = a.side.compare(b.side); c != 0)
            return c < 0;
        return a.index < b.index;
    });
    std::vector<JsonObject> out;
    out.reserve(filtered.size());
    for (const Keyed& k : keys)
        out.push_back(std::move(filtered[k.index]));
    return out;
}

qint64 HomeDataListController::resolvePositionOrderTime(const JsonObject& row)
{
    for (std::string_view k : {"time", "openTime", "openTs", "createTime", "createdTime", "cTime", "ctime", "timestamp",
                               "uTime", "updateTime", "updatedTime"}) {
        const Json* v = row.if_contains(k);
        if (!v)
            continue;
        const qint64 t = readTime(*v);
        if (t > 0)
            return t < 100'000'000'000LL ? t * 1000 : t;
    }
    return 0;
}

JsonObject HomeDataListController::buildPositionDisplayRow(const JsonObject& row) const
{
    JsonObject d;
    for (std::string_view k : {"platform", "account", "accountKey", "symbol", "side", "positionSide"})
        d[k] = toStd(R::text(row, k));
    for (std::string_view k : {"qty", "marginRatio", "margin", "leverage"})
        d[k] = asNum(row, k);
    // A price, size or profit the exchange did not give (or gave malformed) stays empty: shown as "--".
    for (std::string_view k : {"openAvgPrice", "closePrice", "currentPrice", "unrealizedPnl", "pnlRatio", "notional"}) {
        const Json* v = row.if_contains(k);
        const bool given = v && (v->is_number() || (v->is_string() && numberFromText(view(v->get_string()))));
        d[k] = given ? Json(asNum(row, k)) : Json(nullptr);
    }
    d["isPerpetual"] = R::isTrue(row, "isPerpetual");
    for (std::string_view k : {"mode", "productType", "marginType", "tpAlgoId", "tpClientAlgoId", "slAlgoId",
                               "slClientAlgoId"})
        d[k] = toStd(R::text(row, k));
    d["time"] = row.contains("time") ? row.at("time") : Json("");
    for (std::string_view k : {"qtyUnit", "quantityInContract", "htxQuantityInContract"})
        if (const Json* v = row.if_contains(k))
            d[k] = *v;
    d["tp"] = resolveDisplayTpForFuturesPosition(d, asNum(row, "takeProfitPrice"));
    d["sl"] = resolveDisplaySlForFuturesPosition(d, asNum(row, "stopLossPrice"));
    return d;
}

std::optional<JsonObject> HomeDataListController::findCurrentPositionByCloseKey(const QString& closeKey) const
{
    for (const JsonObject& row : applyFilters(buildCurrentFuturesPositionRows())) {
        if (buildFuturesCloseKey(row) != closeKey)
            continue;
        if (!(std::abs(asNum(row, "qty")) > 0))
            return std::nullopt;
        return buildPositionDisplayRow(row);
    }
    return std::nullopt;
}

QString HomeDataListController::buildFuturesCloseKey(const JsonObject& row)
{
    return QStringList{R::trimmed(row, "accountKey"), R::trimmed(row, "symbol").toUpper(),
                       R::trimmed(row, "positionSide").toUpper(), R::trimmed(row, "side").toUpper()}
        .join(u'|');
}

void HomeDataListController::setFuturesPositionClosing(const JsonObject& row, bool closing, bool partial)
{
    const QString key = buildFuturesCloseKey(row);
    QSet<QString> all = futuresClosingKeys.value();
    QSet<QString> part = futuresPartialClosingKeys.value();
    all.remove(key);
    part.remove(key);
    if (closing)
        (partial ? part : all).insert(key);
    futuresClosingKeys.set(all);
    futuresPartialClosingKeys.set(part);
}

bool HomeDataListController::isFuturesPositionClosing(const JsonObject& row) const
{
    return isFuturesPositionAllClosing(row) || isFuturesPositionPartialClosing(row);
}

bool HomeDataListController::isFuturesPositionAllClosing(const JsonObject& row) const
{
    return futuresClosingKeys.value().contains(buildFuturesCloseKey(row));
}

bool HomeDataListController::isFuturesPositionPartialClosing(const JsonObject& row) const
{
    return futuresPartialClosingKeys.value().contains(buildFuturesCloseKey(row));
}

// --- Pending position TP/SL ---

void HomeDataListController::setPendingFuturesTpSl(const JsonObject& row, std::optional<double> tp,
                                                   std::optional<double> sl)
{
    const QString key = buildFuturesCloseKey(row);
    const qint64 at = now();
    if (tp) {
        m_pendingTpAt[key] = at;
        pendingFuturesTp.update([&](auto& m) { m[key] = *tp; });
    }
    if (sl) {
        m_pendingSlAt[key] = at;
        pendingFuturesSl.update([&](auto& m) { m[key] = *sl; });
    }
}

void HomeDataListController::clearPendingFuturesTpSl(const JsonObject& row, bool clearTp, bool clearSl)
{
    const QString key = buildFuturesCloseKey(row);
    if (clearTp && pendingFuturesTp.value().contains(key)) {
        m_pendingTpAt.remove(key);
        pendingFuturesTp.update([&](auto& m) { m.remove(key); });
    }
    if (clearSl && pendingFuturesSl.value().contains(key)) {
        m_pendingSlAt.remove(key);
        pendingFuturesSl.update([&](auto& m) { m.remove(key); });
    }
}

bool HomeDataListController::isPendingFresh(const QHash<QString, qint64>& stamps, const QString& key) const
{
    return now() - stamps.value(key, 0) <= kPendingTpSlExpiryMs;
}

double HomeDataListController::resolveDisplayTpForFuturesPosition(const JsonObject& row, double fallback) const
{
    const QString key = buildFuturesCloseKey(row);
    const auto it = pendingFuturesTp.value().constFind(key);
    // An expired value no longer shows, whether or not a build has dropped it yet.
    return it != pendingFuturesTp.value().constEnd() && isPendingFresh(m_pendingTpAt, key) ? *it : fallback;
}

double HomeDataListController::resolveDisplaySlForFuturesPosition(const JsonObject& row, double fallback) const
{
    const QString key = buildFuturesCloseKey(row);
    const auto it = pendingFuturesSl.value().constFind(key);
    return it != pendingFuturesSl.value().constEnd() && isPendingFresh(m_pendingSlAt, key) ? *it : fallback;
}

void HomeDataListController::scheduleReconcilePendingFuturesTpSl(const std::vector<JsonObject>& rows)
{
    if ((pendingFuturesTp.value().isEmpty() && pendingFuturesSl.value().isEmpty()) || m_reconcileScheduled)
        return;
    m_reconcileScheduled = true;
    QPointer<HomeDataListController> self(this);
    Clock::instance().afterFrame([self, rows] {
        if (!self)
            return;
        self->m_reconcileScheduled = false;
        if (!self->isClosed())
            self->reconcilePendingFuturesTpSl(rows);
    });
}

void HomeDataListController::cleanupExpiredPendingTpSl()
{
    const qint64 t = now();
    const auto sweep = [t](Rx<QHash<QString, double>>& values, QHash<QString, qint64>& stamps) {
        QStringList gone;
        for (auto it = values.value().cbegin(); it != values.value().cend(); ++it)
            if (t - stamps.value(it.key(), 0) > kPendingTpSlExpiryMs)
                gone << it.key();
        if (gone.isEmpty())
            return;
        values.update([&](auto& m) {
            for (const QString& k : gone) {
                m.remove(k);
                stamps.remove(k);
            }
        });
    };
    sweep(pendingFuturesTp, m_pendingTpAt);
    sweep(pendingFuturesSl, m_pendingSlAt);
}

void HomeDataListController::reconcilePendingFuturesTpSl(const std::vector<JsonObject>& rows)
{
    if (pendingFuturesTp.value().isEmpty() && pendingFuturesSl.value().isEmpty())
        return;
    cleanupExpiredPendingTpSl();
    const qint64 t = now();
    QSet<QString> seen;
    QHash<QString, double> tp = pendingFuturesTp.value();
    QHash<QString, double> sl = pendingFuturesSl.value();
    const auto confirm = [t](QHash<QString, double>& values, QHash<QString, qint64>& stamps, const QString& key,
                             double live) {
        const auto it = values.constFind(key);
        if (it == values.constEnd() || std::abs(*it - live) > 1e-8)
            return;
        const qint64 at = stamps.value(key, 0);
        if (at < 1 || t - at >= kPendingTpSlConfirmedMinAgeMs) {
            values.remove(key);
            stamps.remove(key);
        }
    };
    for (const JsonObject& row : rows) {
        const QString key = buildFuturesCloseKey(row);
        seen.insert(key);
        confirm(tp, m_pendingTpAt, key, asNum(row, "takeProfitPrice"));
        confirm(sl, m_pendingSlAt, key, asNum(row, "stopLossPrice"));
    }
    const auto dropGone = [&](QHash<QString, double>& values, QHash<QString, qint64>& stamps) {
        for (auto it = values.begin(); it != values.end();) {
            if (!seen.contains(it.key()) && t - stamps.value(it.key(), 0) > kPendingTpSlGoneAgeMs) {
                stamps.remove(it.key());
                it = values.erase(it);
            } else {
                ++it;
            }
        }
    };
    dropGone(tp, m_pendingTpAt);
    dropGone(sl, m_pendingSlAt);
    pendingFuturesTp.set(tp);
    pendingFuturesSl.set(sl);
}

// --- Runtime log ---

void HomeDataListController::refreshRuntimeLogVisibleEntries()
{
    auto* logs = tryFind<LogService>();
    if (!logs)
        return;
    m_logLoaded = true;
    m_logUnseen = false;
    QList<RuntimeLogEntry> entries = logs->buildRuntimeLogs(searchKeyword.value().trimmed());
    std::reverse(entries.begin(), entries.end());
    runtimeLogEntries.assignAll(std::vector<RuntimeLogEntry>(entries.begin(), entries.end()));
}

bool HomeDataListController::isRuntimeLogNearLatest() const
{
    const std::optional<double> offset = m_logScroll.offset ? m_logScroll.offset() : std::nullopt;
    return !offset || std::abs(*offset) <= kNearLatestPx;
}

void HomeDataListController::scheduleRuntimeLogScrollToLatest()
{
    if (!isRuntimeLogTabActive() || m_logScrollScheduled)
        return;
    m_logScrollScheduled = true;
    QPointer<HomeDataListController> self(this);
    Clock::instance().afterFrame([self] {
        if (!self)
            return;
        self->m_logScrollScheduled = false;
        if (self->isClosed() || !self->isRuntimeLogTabActive() || !self->m_logScroll.offset)
            return;
        const std::optional<double> offset = self->m_logScroll.offset();
        if (offset && std::abs(*offset) >= 0.5 && self->m_logScroll.jumpToLatest)
            self->m_logScroll.jumpToLatest();
    });
}

void HomeDataListController::handleRuntimeLogSourceChanged()
{
    if (!isRuntimeLogTabActive()) {
        m_logUnseen = true;
        return;
    }
    auto* logs = tryFind<LogService>();
    if (!logs)
        return;
    if (!logs->runtimeLogs.isEmpty() && m_logLoaded && !isRuntimeLogNearLatest()) {
        m_logUnseen = true;
        return;
    }
    refreshRuntimeLogVisibleEntries();
}

void HomeDataListController::handleRuntimeLogScroll()
{
    if (m_logUnseen && isRuntimeLogTabActive() && isRuntimeLogNearLatest()) {
        refreshRuntimeLogVisibleEntries();
        scheduleRuntimeLogScrollToLatest();
    }
}

void HomeDataListController::handleOrderServiceRuntimeEvent(const OrderServiceRuntimeEvent& event)
{
    if (event.kind == OrderServiceRuntimeEventKind::orderRemoved && event.marketType == OrderMarketType::futures)
        emit futuresOpenOrderRemoved(event.payload);
}

} // namespace morvi
