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

const bj::value* firstPresentOf(const bj::object& o, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

} // namespace

QString HtxPositionHints::positionHintKey(const QString& accountKey, const QString& side, const QString& symbol)
{
    const QString key = accountKey.trimmed();
    const QString sym = symbol.trimmed().toUpper();
    QString s = side.trimmed().toUpper();
    if (s == QLatin1String("BUY"))
        s = QStringLiteral("LONG");
    else if (s == QLatin1String("SELL"))
        s = QStringLiteral("SHORT");
    if (key.isEmpty() || sym.isEmpty() || s.isEmpty())
        return {};
    return key + u'|' + sym + u'|' + s;
}

void HtxPositionHints::applyOpenTimeHint(const QString& accountKey, JsonObject& row) const
{
    if (OrderRowRules::num(row, "openTime") >= 1)
        return;
    const QString side = OrderRowRules::trimmed(row, "positionSide").isEmpty() ? OrderRowRules::text(row, "side")
                                                                                 : OrderRowRules::text(row, "positionSide");
    const auto it = m_positionOpenTimeHints.find(positionHintKey(accountKey, side, OrderRowRules::text(row, "symbol")));
    if (it == m_positionOpenTimeHints.end() || it->second <= 0)
        return;
    row["openTime"] = it->second;
    if (OrderRowRules::num(row, "time") < 1)
        row["time"] = it->second;
}

// A position opened by this order shows the order's creation time as its open time; an order that
// adds to a position already held leaves its open time alone.
QCoro::Task<void> HtxPositionHints::recordPositionOpenTime(OrderAccount account, OrderRequest request, QString orderId)
{
    const QString key = account.accountKey.trimmed();
    const QString code = resolveContractCode(request.symbol.trimmed().toUpper(), true).toUpper();
    const QString side = request.side == OrderSide::buy ? QStringLiteral("LONG") : QStringLiteral("SHORT");
    const QString hint = positionHintKey(key, side, code);
    if (hint.isEmpty())
        co_return;
    auto held = [&key, &code, &side] {
        if (auto* orders = tryFind<OrderService>())
            for (const OrderRow& p : orders->futuresPositions().accountRows(key))
                if (OrderRowRules::trimmed(p, "symbol").toUpper() == code && OrderRowRules::upperTrimmed(p, "positionSide") == side
                    && OrderRowRules::num(p, "qty") > 0 && OrderRowRules::num(p, "openTime") >= 1
                    && !OrderRowRules::isTrue(p, "__optimisticPosition"))
                    return true;
        return false;
    };
    if (held())
        co_return;
    const QPointer<HtxPositionHints> alive(this);
    bj::object body;
    body["contract_code"] = jsonText(code);
    body["order_id"] = jsonText(orderId);
    const QString base = HtxService::restBase(kSwapRestKey);
    const QString path = QStringLiteral("/linear-swap-api/v1/swap_cross_order_info");
    const HtxReply r = co_await m_service.signedPost(account.apiKey, account.apiSecret, base, Json(std::move(body)), path);
    if (!alive || !r.ok())
        co_return;
    qint64 createdAt = 0;
    if (const auto* data = field(*r.body, "data"); data && data->is_array())
        for (const bj::value& e : data->get_array())
            if (const auto* o = e.if_object(); o && text(*o, "order_id_str") == orderId)
                createdAt = toInt(firstPresentOf(*o, {"created_at", "create_date", "create_time"}));
    if (createdAt <= 0 || held())
        co_return;
    m_positionOpenTimeHints[hint] = createdAt;
    auto* orders = tryFind<OrderService>();
    if (!orders)
        co_return;
    OrderRows rows;
    bool changed = false;
    for (const OrderRow& p : orders->futuresPositions().accountRows(key)) {
        OrderRow copy = p;
        if (OrderRowRules::trimmed(p, "symbol").toUpper() == code && OrderRowRules::upperTrimmed(p, "positionSide") == side
            && (OrderRowRules::num(p, "openTime") < 1 || OrderRowRules::isTrue(p, "__optimisticPosition"))) {
            // The local row's time was only the submission's.
            if (OrderRowRules::isTrue(p, "__optimisticPosition"))
                eraseKey(copy, "openTime");
            applyOpenTimeHint(key, copy);
            changed = true;
        }
        rows.push_back(std::move(copy));
    }
    if (changed)
        orders->lists().replaceByAccount(orders->mutableFuturesPositions(), key, std::move(rows));
}

} // namespace morvi
