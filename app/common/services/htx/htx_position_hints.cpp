// Open times of the positions this app's swap orders opened.
#include "common/services/htx/htx_position_hints.h"

#include <QDebug>
#include <QPointer>

#include "common/i18n/translation.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/htx/htx_service.h"
#include "common/services/htx/htx_swap_orders.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

namespace {

using exchange_kit::jsonText;

// Keys are tried in the order given and a JSON null counts as absent, so a null first alias
// doesn't hide a filled later one. The pointer leads into `o` and is good only while that object
// lives.
const bj::value* firstPresentOf(const bj::object& o, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

} // namespace

// Writing and reading the hints both go through this key, so " acc ", "buy" and "btc-usdt" meet
// "acc|BTC-USDT|LONG". The account keeps its letter case; side and symbol are upper-cased.
QString HtxPositionHints::positionHintKey(const QString& accountKey, const QString& side, const QString& symbol)
{
    const QString key = accountKey.trimmed();
    const QString sym = symbol.trimmed().toUpper();
    QString s = side.trimmed().toUpper();
    if (s == QLatin1String("BUY"))
        s = QStringLiteral("LONG");
    else if (s == QLatin1String("SELL"))
        s = QStringLiteral("SHORT");
    // An empty key means there is nothing to store or find; recordPositionOpenTime tests for it
    // before writing.
    if (key.isEmpty() || sym.isEmpty() || s.isEmpty())
        return {};
    return key + u'|' + sym + u'|' + s;
}

void HtxPositionHints::applyOpenTimeHint(const QString& accountKey, JsonObject& row) const
{
    // An open time already in the row wins over the hint.
    if (OrderRowRules::num(row, "openTime") >= 1)
        return;
    // Rows without a position side fall back to the order side, which positionHintKey turns from
    // BUY or SELL into LONG or SHORT. The symbol is used unresolved, so it has to be the dashed
    // contract code the hint was stored under.
    const QString side = OrderRowRules::trimmed(row, "positionSide").isEmpty() ? OrderRowRules::text(row, "side")
                                                                                 : OrderRowRules::text(row, "positionSide");
    const auto it = m_positionOpenTimeHints.find(positionHintKey(accountKey, side, OrderRowRules::text(row, "symbol")));
    if (it == m_positionOpenTimeHints.end() || it->second <= 0)
        return;
    row["openTime"] = it->second;
    if (OrderRowRules::num(row, "time") < 1)
        row["time"] = it->second;
}

// The account's text for hints and rows; an account without a key is known by its access key.
QString HtxPositionHints::accountKeyText(const OrderAccount& account)
{
    const QString key = account.accountKey.trimmed();
    if (!key.isEmpty())
        return key;
    // Only a hash of the access key goes into the text, which also ends up in map keys.
    return QStringLiteral("api:") + QString::number(qHash(account.apiKey.trimmed()));
}

qint64 HtxPositionHints::orderCreatedAtOf(const bj::object& reply)
{
    // The order may come as a list or as a single object; with a list, the first row is read.
    const QList<bj::object> rows = extractHtxList(reply, {"orders", "list", "data", "rows"});
    const bj::object* info = nullptr;
    if (!rows.isEmpty()) {
        info = &rows.front();
    } else {
        const auto* data = field(reply, "data");
        if (!data || !data->is_object())
            return 0;
        // A single order sits in data.order_info or is `data` itself.
        const auto* nested = field(data->get_object(), "order_info");
        info = nested && nested->is_object() ? &nested->get_object() : &data->get_object();
    }
    return toInt(firstPresentOf(*info, {"created_at", "create_date", "create_time", "createTime", "cTime"}));
}

// The parameters are taken by value because the coroutine outlives the call that started it;
// references could dangle once it suspends.
QCoro::Task<qint64> HtxPositionHints::queryOrderCreatedAt(QString accountKey, QString apiKey, QString apiSecret, QString code,
                                                          QString orderId)
{
    qDebug().noquote() << "[HTX][order_info] query created_at";
    orderId = orderId.trimmed();
    code = code.trimmed().toUpper();
    if (orderId.isEmpty() || code.isEmpty())
        co_return 0;
    const QString cacheKey = accountKey + u'|' + code + u'|' + orderId;
    if (const auto it = m_orderCreatedAtCache.find(cacheKey); it != m_orderCreatedAtCache.end() && it->second >= 1)
        co_return it->second;
    // The service may destroy this object while the request is under way, so `alive` is tested
    // before members are touched again.
    const QPointer<HtxPositionHints> alive(this);
    // "BTC-USDT" goes to the linear swap host and path, "BTC-USD" to the coin-margined ones; host
    // and path must switch together.
    const bool usdt = code.contains(QLatin1String("-USDT")) || code.contains(QLatin1String("-USDC"));
    bj::object body;
    body["contract_code"] = jsonText(code);
    body["order_id"] = jsonText(orderId);
    qint64 createdAt = 0;
    try {
        const QString base = HtxService::restBase(usdt ? kSwapRestKey : kCoinRestKey);
        const QString path = (usdt ? QStringLiteral("/linear-swap-api/v1") : QStringLiteral("/swap-api/v1"))
            + QStringLiteral("/swap_cross_order_info");
        const HtxReply r = co_await m_service.signedPost(apiKey, apiSecret, base, Json(std::move(body)), path);
        if (!alive || !r.ok())
            co_return 0;
        createdAt = orderCreatedAtOf(*r.body);
    } catch (const std::exception&) {
        co_return 0;
    }
    // An unknown time isn't cached, so a later call asks again.
    if (createdAt > 0)
        m_orderCreatedAtCache[cacheKey] = createdAt;
    co_return createdAt;
}

// A position opened by this order shows the order's creation time as its open time; an order that
// adds to a position already held leaves its open time alone.
QCoro::Task<void> HtxPositionHints::recordPositionOpenTime(OrderAccount account, OrderRequest request, QString orderId)
{
    const QString key = accountKeyText(account);
    const QString code = resolveContractCode(request.symbol.trimmed().toUpper(), true).toUpper();
    const QString side = request.side == OrderSide::buy ? QStringLiteral("LONG") : QStringLiteral("SHORT");
    if (code.isEmpty())
        co_return;
    // True when a confirmed row of the same contract and side already has a quantity and an open
    // time. Optimistic rows are passed over, since they may stand for this very order.
    auto held = [&key, &code, &side] {
        if (auto* orders = tryFind<OrderService>())
            for (const OrderRow& p : orders->futuresPositions().accountRows(key))
                if (OrderRowRules::trimmed(p, "symbol").toUpper() == code && OrderRowRules::upperTrimmed(p, "positionSide") == side
                    && OrderRowRules::num(p, "qty") > 0 && OrderRowRules::num(p, "openTime") >= 1
                    && !OrderRowRules::isTrue(p, "__optimisticPosition"))
                    return true;
        return false;
    };
    // Checked first to spare the request when the order only adds to a position.
    if (held())
        co_return;
    const QPointer<HtxPositionHints> alive(this);
    const qint64 createdAt = co_await queryOrderCreatedAt(key, account.apiKey.trimmed(), account.apiSecret.trimmed(), code, orderId);
    // Rows can change during the wait, so the position is looked up once more; otherwise an older
    // open time could be overwritten.
    if (!alive || createdAt <= 0 || held())
        co_return;
    // The hint is stored even when no row exists yet, so applyOpenTimeHint can fill a row that
    // arrives later.
    if (const QString hint = positionHintKey(key, side, code); !hint.isEmpty())
        m_positionOpenTimeHints[hint] = createdAt;
    auto* orders = tryFind<OrderService>();
    if (!orders)
        co_return;
    // The account's whole list is handed over below, so rows that don't match are copied as well;
    // leaving them out would drop them from the replacement.
    OrderRows rows;
    bool changed = false;
    for (const OrderRow& p : orders->futuresPositions().accountRows(key)) {
        OrderRow copy = p;
        if (OrderRowRules::trimmed(p, "symbol").toUpper() == code && OrderRowRules::upperTrimmed(p, "positionSide") == side
            && (OrderRowRules::num(p, "openTime") < 1 || OrderRowRules::isTrue(p, "__optimisticPosition"))) {
            // The local row's time was only the submission's.
            if (OrderRowRules::isTrue(p, "__optimisticPosition"))
                eraseKey(copy, "openTime");
            copy["openTime"] = createdAt;
            if (OrderRowRules::num(copy, "time") < 1)
                copy["time"] = createdAt;
            changed = true;
        }
        rows.push_back(std::move(copy));
    }
    // Without a match the list is left untouched.
    if (changed)
        orders->lists().replaceByAccount(orders->mutableFuturesPositions(), key, std::move(rows));
}

} // namespace morvi
