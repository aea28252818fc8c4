// The TP/SL orders of HTX swap accounts: read every 3 s while the account holds a position, and
// written into the futures open orders, from which the positions take their TP/SL.
#include "common/services/htx/htx_tpsl_poll.h"

#include <QDebug>
#include <QPointer>

#include "common/services/htx/htx_contract_meta.h"
#include "common/services/htx/htx_service.h"
#include "common/services/htx/htx_swap_orders.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/utils/account_key_utils.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

// Keeps one periodic timer per account key and, on each tick, turns the exchange's TP/SL list into
// rows of that account's futures open orders, leaving its other rows in place. A tick resolves the
// account and its credentials, upserts once if a USDT or USDC position is held, then fetches again
// and replaces the TP/SL rows. Timers, running ticks and cached credentials are three containers
// under the same trimmed key, and an entry among the timers is what marks polling as on. The
// coroutines suspend on network and credential reads, so they test a QPointer to the object before
// touching members again.
void HtxTpSlPoll::syncTpSlPollingByHasPosition(const QString& accountKeyIn, bool hasPosition)
{
    const QString accountKey = accountKeyIn.trimmed();
    if (accountKey.isEmpty())
        return;
    // Replacing with an empty list takes the TP/SL rows out and leaves the account's other open
    // orders. Erasing the timer also matters to a tick that is still waiting for its last fetch:
    // it looks for the timer before writing.
    if (!hasPosition) {
        replaceTpSlOpenOrders(accountKey, {});
        if (m_tpSlPollTimers.erase(accountKey))
            qDebug().noquote() << "[HTX][tpsl-poll][stop] accountKey=" + accountKey;
        m_tpSlPollAccounts.erase(accountKey);
        m_tpSlPollInFlight.erase(accountKey);
        return;
    }
    // Repeated calls with a held position change nothing: the running timer keeps its rhythm and
    // no extra tick starts.
    if (m_tpSlPollTimers.count(accountKey))
        return;
    qDebug().noquote() << "[HTX][tpsl-poll][start] accountKey=" + accountKey;
    const QPointer<HtxTpSlPoll> self(this);
    m_tpSlPollTimers[accountKey] = Clock::periodic(HtxService::kTpSlPollPeriodMs, this, [self, accountKey] {
        if (self)
            htx::runDetached(self->runTpSlPollTick(accountKey), "tpsl-poll");
    });
    // Must come after the timer is stored: the tick runs at once up to its first suspension, and
    // both the caching of credentials and the final write look for the timer entry.
    htx::runDetached(runTpSlPollTick(accountKey), "tpsl-poll");
}

// Ends polling for all accounts but leaves the rows already shown, unlike the end of a single
// account's polling, which removes them.
void HtxTpSlPoll::stop()
{
    m_tpSlPollTimers.clear();
    m_tpSlPollInFlight.clear();
    m_tpSlPollAccounts.clear();
}

bool HtxTpSlPoll::isTpSlPolling(const QString& accountKey) const
{
    return m_tpSlPollTimers.count(accountKey.trimmed()) > 0;
}

bool HtxTpSlPoll::isTpSlPollTickRunning(const QString& accountKey) const
{
    return m_tpSlPollInFlight.count(accountKey.trimmed()) > 0;
}

// The key is taken by value because the coroutine outlives the call that started it; a reference
// could dangle after the first suspension.
QCoro::Task<void> HtxTpSlPoll::runTpSlPollTick(QString accountKey)
{
    // Ticks of one account do not overlap or queue up. If a tick takes 7 s with a 3 s period,
    // those due at 3 s and 6 s return here and the one at 9 s runs.
    if (accountKey.trimmed().isEmpty() || !tryFind<OrderService>() || m_tpSlPollInFlight.count(accountKey))
        co_return;
    m_tpSlPollInFlight.insert(accountKey);
    const QPointer<HtxTpSlPoll> self(this);
    // Clears the running mark on each way out, early returns and exceptions included; without it
    // one failed tick would block the account's later ones. The QPointer covers the object being
    // destroyed while the tick was suspended.
    struct Done
    {
        QPointer<HtxTpSlPoll> self;
        QString key;
        ~Done()
        {
            if (self)
                self->m_tpSlPollInFlight.erase(key);
        }
    } done{self, accountKey};
    const std::optional<OrderAccount> account = co_await resolveOrderAccountByKey(accountKey);
    if (!self)
        co_return;
    if (!account) {
        // The account is gone or has no credentials: polling ends, its rows stay.
        m_tpSlPollTimers.erase(accountKey);
        m_tpSlPollAccounts.erase(accountKey);
        co_return;
    }
    // Whether a position is held comes from the position reads (which start and end the polling),
    // not from the shown rows: the first tick runs before the read that started it has written them.
    // A held USDT position's TP/SL orders are upserted first.
    if (auto* orders = tryFind<OrderService>())
        for (const OrderRow& p : orders->futuresPositions().accountRows(accountKey)) {
            const QString symbol = OrderRowRules::trimmed(p, "symbol");
            // Zero, negative or missing-symbol positions are passed over, as are contracts named
            // without USDT or USDC; the comparison ignores case.
            if (!(OrderRowRules::num(p, "qty") > 0) || symbol.isEmpty()
                || !(symbol.toUpper().contains(QLatin1String("USDT")) || symbol.toUpper().contains(QLatin1String("USDC"))))
                continue;
            // Not an order to be placed. With replace false the callee uses the request just to
            // decide whether the contract is a USDT one, and the mode "USDT-M" settles that.
            OrderRequest probe;
            probe.platform = QStringLiteral("HTX");
            probe.symbol = symbol;
            probe.marketType = OrderMarketType::futures;
            probe.side = OrderSide::sell;
            probe.type = OrderTypeKind::market;
            probe.quantity = 1;
            probe.reduceOnly = true;
            probe.mode = QStringLiteral("USDT-M");
            co_await pullAndApplyCrossTpSlOpenOrdersNow(*account, accountKey, false, QString(), probe);
            if (!self)
                co_return;
            // One pass is enough, since the fetch names no contract and so is not tied to this
            // position. Leaving here also keeps the loop from stepping on through position rows
            // that may have changed during the await.
            break;
        }
    const std::optional<QList<Json>> rows = co_await fetchTpSlOrders(account->apiKey, account->apiSecret, accountKey);
    // A failed read keeps the rows shown; the next tick asks again.
    if (!self || !rows || !m_tpSlPollTimers.count(accountKey))
        co_return;
    // Unlike the upsert above, this drops rows of orders the exchange no longer lists; a
    // successful but empty read clears them all.
    replaceTpSlOpenOrders(accountKey, *rows);
}

// None means the read failed or carried no data, and callers then leave the rows alone. An empty
// list is a valid answer meaning no TP/SL orders, so the two must stay distinct.
QCoro::Task<std::optional<QList<Json>>> HtxTpSlPoll::fetchTpSlOrders(QString apiKey, QString apiSecret,
                                                                    QString)
{
    QList<Json> rows;
    QSet<QString> seen;
    const QString base = HtxService::restBase(kSwapRestKey);
    // A read that fails keeps the rows shown.
    bj::object body;
    body["trade_type"] = 0;
    const HtxReply r = co_await m_service.signedPost(apiKey, apiSecret, base, Json(std::move(body)),
                                                     QStringLiteral("/linear-swap-api/v1/swap_cross_tpsl_openorders"));
    const auto* data = r.ok() ? field(*r.body, "data") : nullptr;
    if (!data || data->is_null())
        co_return std::nullopt;
    for (const bj::object& o : extractHtxList(*r.body, {"orders", "tpsl_orders", "list", "data", "rows"})) {
        const auto meta = co_await m_meta.resolveContractMeta(text(o, "contract_code").toUpper(), true);
        // An entry that cannot be mapped is skipped without failing the whole read.
        auto row = mapSwapTpSlOpenRow(o, meta);
        if (!row)
            continue;
        mergeOrderById(rows, seen, std::move(*row));
    }
    std::optional<QList<Json>> out(std::move(rows));
    co_return out;
}

// Reads the TP/SL orders outside the timer's replacement step and writes them in one of two ways:
// with replace, the matching rows are exchanged for the fetched ones; without it, fetched rows are
// merged and nothing is removed. It does nothing without both credentials or for a contract that
// is not a USDT one.
QCoro::Task<void> HtxTpSlPoll::pullAndApplyCrossTpSlOpenOrdersNow(OrderAccount account, QString accountKey, bool replace,
                                                                    QString sideFilter, OrderRequest request)
{
    const QString apiKey = account.apiKey.trimmed();
    const QString apiSecret = account.apiSecret.trimmed();
    if (!tryFind<OrderService>() || apiKey.isEmpty() || apiSecret.isEmpty() || !isUsdtContract(request))
        co_return;
    const QPointer<HtxTpSlPoll> self(this);
    std::optional<QList<Json>> fetched;
    // An exception ends up like a failed read: fetched stays empty and the shown rows are
    // untouched.
    try {
        fetched = co_await fetchTpSlOrders(apiKey, apiSecret, accountKey);
    } catch (const std::exception&) {
    }
    // Looked up anew because the service may have gone away during the await.
    auto* orders = tryFind<OrderService>();
    if (!self || !orders || !fetched)
        co_return;
    OrderRows raw;
    for (const Json& row : *fetched)
        raw.push_back(row.as_object());
    const OrderRows decorated = orders->wsDecorateOrders(raw, accountKey, orders->wsResolveAccountLabel(accountKey),
                                                         QStringLiteral("HTX"));
    if (replace) {
        // One standalone TP/SL order placed: its contract's rows of its leg are replaced by the exchange's.
        const QString symbolKey = normalizeSymbolKey(request.symbol);
        const QString side = sideFilter.trimmed().toLower();
        // An empty symbol or side puts no limit on that part of the match.
        auto applies = [&](const OrderRow& r) {
            return (symbolKey.isEmpty() || normalizeSymbolKey(OrderRowRules::text(r, "symbol")) == symbolKey)
                && (side.isEmpty() || tpSlRowSide(r) == side);
        };
        // For a BTC-USDT request with a side given, ETH-USDT rows and BTC-USDT rows of the other
        // leg are carried over, while the BTC-USDT rows of that leg come from the fetch. The same
        // test filters the fetched rows, so a carried-over row is not added a second time.
        OrderRows next;
        for (const OrderRow& row : orders->futuresOpenOrders().accountRows(accountKey))
            if (!isTpSlOpenOrderRow(row) || (!symbolKey.isEmpty() && !applies(row)))
                next.push_back(row);
        for (const OrderRow& row : decorated)
            if (applies(row))
                next.push_back(row);
        orders->wsReplaceByAccount(orders->mutableFuturesOpenOrders(), accountKey, std::move(next));
    } else {
        for (const OrderRow& row : decorated)
            orders->wsUpsertOrderByAccount(orders->mutableFuturesOpenOrders(), accountKey, row);
    }
    // Has to follow the write, as positions take their TP/SL from the open orders.
    orders->wsSyncPositionsTpSl(accountKey);
}

// The mode outranks the symbol: "COIN-M" with BTCUSDT gives false. The symbol decides when the
// mode names neither kind, so an empty mode with "btc-usdc" gives true. A mode set on the request
// hides the one in extra, even when it is empty.
bool HtxTpSlPoll::isUsdtContract(const OrderRequest& request)
{
    QString mode = request.mode ? *request.mode : text(field(request.extra, "mode"));
    mode = mode.toUpper();
    if (mode.contains(QLatin1String("USDT")) || mode.contains(QLatin1String("USDC")))
        return true;
    if (mode.contains(QLatin1String("COIN")))
        return false;
    const QString symbol = request.symbol.toUpper();
    return symbol.contains(QLatin1String("USDT")) || symbol.contains(QLatin1String("USDC"));
}

// Makes spellings comparable: "btc-usdt" and "BTC/USDT" both become "BTCUSDT". A symbol without
// ASCII letters or digits gives an empty key, which the caller treats as no symbol.
QString HtxTpSlPoll::normalizeSymbolKey(const QString& symbol)
{
    QString out;
    for (const QChar c : symbol.trimmed().toUpper())
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            out += c;
    return out;
}

void HtxTpSlPoll::replaceTpSlOpenOrders(const QString& accountKey, const QList<Json>& rows)
{
    auto* orders = tryFind<OrderService>();
    if (!orders || accountKey.isEmpty())
        return;
    // The write below takes the account's whole list, so rows that are not TP/SL orders must be
    // carried over or they would be lost.
    OrderRows next;
    bool changed = false;
    for (const OrderRow& row : orders->futuresOpenOrders().accountRows(accountKey)) {
        if (isTpSlOpenOrderRow(row))
            changed = true;
        else
            next.push_back(row);
    }
    // With nothing to remove and nothing to add, the write and the position sync are skipped,
    // which spares an account without TP/SL orders that work on each tick.
    if (!changed && rows.isEmpty())
        return;
    OrderRows fetched;
    for (const Json& row : rows)
        fetched.push_back(row.as_object());
    for (OrderRow& row : orders->wsDecorateOrders(fetched, accountKey, orders->wsResolveAccountLabel(accountKey),
                                                  QStringLiteral("HTX")))
        next.push_back(std::move(row));
    orders->wsReplaceByAccount(orders->mutableFuturesOpenOrders(), accountKey, std::move(next));
    orders->wsSyncPositionsTpSl(accountKey);
    // Built after the sync so that the log shows what the positions ended up with, for example
    // "BTC-USDT:long:tp=70000:sl=60000"; prices carry up to 12 significant digits.
    QStringList held;
    for (const OrderRow& p : orders->futuresPositions().accountRows(accountKey))
        held << OrderRowRules::text(p, "symbol") + u':' + OrderRowRules::text(p, "positionSide")
                + QStringLiteral(":tp=") + QString::number(OrderRowRules::num(p, "takeProfitPrice"), 'g', 12)
                + QStringLiteral(":sl=") + QString::number(OrderRowRules::num(p, "stopLossPrice"), 'g', 12);
    qDebug().noquote() << "[HTX][tpsl-poll][rows] accountKey=" + accountKey + " count=" + QString::number(rows.size())
                              + " positions=" + held.join(u';');
}

// Finds the first stored HTX record matching the key and returns it with credentials, or none when
// either credential is empty. The records are searched before the cache is consulted, so a removed
// account is noticed even while its credentials are still cached.
QCoro::Task<std::optional<OrderAccount>> HtxTpSlPoll::resolveOrderAccountByKey(QString accountKey)
{
    auto* orders = tryFind<OrderService>();
    if (!orders || !orders->accountSource().records)
        co_return std::nullopt;
    std::optional<Json> record;
    for (const Json& r : orders->accountSource().records())
        if (AccountKeyUtils::samePlatform(JsonRead::str(r, "platform"), QStringLiteral("HTX"))
            && AccountKeyUtils::matchesAccount(r, accountKey)) {
            record = r;
            break;
        }
    if (!record) {
        m_tpSlPollAccounts.erase(accountKey);
        co_return std::nullopt;
    }
    // The credentials are read from the store once per polling, not every 3 s.
    if (auto it = m_tpSlPollAccounts.find(accountKey); it != m_tpSlPollAccounts.end()) {
        // co_return takes named values of its own type: GCC 12 destroys a converted temporary twice.
        std::optional<OrderAccount> cached(it->second);
        co_return cached;
    }
    if (orders->accountSource().withCredentials) {
        const QPointer<HtxTpSlPoll> self(this);
        std::optional<Json> full = co_await orders->accountSource().withCredentials(*record);
        if (!self)
            co_return std::nullopt;
        // If the store gives nothing, the plain record stays in use and the check for empty
        // credentials below decides.
        if (full)
            record = std::move(full);
    }
    OrderAccount a = OrderService::toOrderAccount(*record, accountKey);
    if (a.apiKey.isEmpty() || a.apiSecret.isEmpty())
        co_return std::nullopt;
    // Polling may have ended during the await. Caching without a timer would leave credentials
    // behind after the stop that should have erased them.
    if (m_tpSlPollTimers.count(accountKey))
        m_tpSlPollAccounts[accountKey] = a;
    std::optional<OrderAccount> out(std::move(a));
    co_return out;
}

// Works back from a pair of credentials to the account key. A key remembered from an earlier match
// is tried against the stored records first; otherwise full credentials are read record by record
// until both parts agree.
QCoro::Task<std::optional<QString>> HtxTpSlPoll::findAccountKeyByCredential(QString apiKey, QString apiSecret)
{
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        co_return std::nullopt;
    auto* orders = tryFind<OrderService>();
    if (!orders || !orders->accountSource().records)
        co_return std::nullopt;
    const QPointer<HtxTpSlPoll> self(this);
    // The count test keeps operator[] from inserting an empty entry for an unknown credential.
    const QString remembered = m_accountKeyByCredential.count(apiKey) ? m_accountKeyByCredential[apiKey] : QString();
    QList<Json> records;
    for (const Json& r : orders->accountSource().records())
        if (AccountKeyUtils::samePlatform(JsonRead::str(r, "platform"), QStringLiteral("HTX"))) {
            // The key found for these credentials before, while its account is still stored.
            if (!remembered.isEmpty() && AccountKeyUtils::matchesAccount(r, remembered)
                && (JsonRead::str(r, "apiKey").trimmed().isEmpty() || JsonRead::str(r, "apiKey").trimmed() == apiKey))
            {
                std::optional<QString> out(remembered);
                co_return out;
            }
            // Copies are gathered so that the awaits below do not run in the middle of iterating
            // the source's records.
            records << r;
        }
    // The key found last time first: credentials are read from the store only when it no longer fits.
    std::stable_sort(records.begin(), records.end(), [&remembered](const Json& a, const Json& b) {
        // Puts a before b just when a matches the remembered key and b does not. With nothing
        // remembered all records compare equal, and the stable sort keeps their stored order.
        return !remembered.isEmpty() && AccountKeyUtils::matchesAccount(a, remembered)
            && !AccountKeyUtils::matchesAccount(b, remembered);
    });
    for (const Json& r : records) {
        std::optional<Json> full = r;
        if (orders->accountSource().withCredentials) {
            full = co_await orders->accountSource().withCredentials(r);
            if (!self)
                co_return std::nullopt;
        }
        // Both key and secret must agree after trimming; a record whose credentials cannot be read
        // is passed over and the search goes on.
        if (!full || JsonRead::str(*full, "apiKey").trimmed() != apiKey
            || JsonRead::str(*full, "apiSecret").trimmed() != apiSecret)
            continue;
        const QString key = AccountKeyUtils::resolve(r).trimmed();
        if (key.isEmpty())
            continue;
        // Remembered only after a full match with a usable key, so a failed search leaves the
        // earlier entry as it was.
        m_accountKeyByCredential[apiKey] = key;
        std::optional<QString> out(key);
        co_return out;
    }
    co_return std::nullopt;
}

} // namespace morvi
