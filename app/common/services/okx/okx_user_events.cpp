// Private-socket pushes of an OKX account turned into the order service's rows.
#include <cmath>
#include <vector>

#include <QDebug>
#include <QPointer>

#include "common/services/okx/okx_contract_values.h"
#include "common/services/okx/okx_positions.h"
#include "common/services/okx/okx_service.h"
#include "common/services/okx/okx_spot_rows.h"
#include "common/services/okx/okx_swap_orders.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/restored_order_pushes.h"
#include "common/services/order_service.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace okx;

namespace {

QString upper(const bj::object& o, std::string_view key)
{
    return text(o, key).toUpper();
}

// Stored rows and pushed entries must both get their key here, or a push would add a second row
// beside the one it updates. The position side wins over the order side: "long", "buy" and
// "BTC-USDT-SWAP" give "BTC-USDT-SWAP::LONG". With both sides empty the key is the bare symbol.
QString positionKey(const QString& positionSide, const QString& side, const QString& symbol)
{
    const QString ps = positionSide.toUpper();
    const QString s = side.toUpper();
    if (ps.isEmpty() && s.isEmpty())
        return symbol.toUpper();
    return symbol.toUpper() + QStringLiteral("::") + (ps.isEmpty() ? s : ps);
}

// Matches by substring, so PARTIALLY_FILLED counts as open through PARTIALLY. The comparison is
// case-sensitive, so callers pass the status in upper case; an empty status counts as not open.
bool isOpenSwapStatus(const QString& status)
{
    for (const char* s : {"LIVE", "NEW", "EFFECTIVE", "PARTIALLY"})
        if (status.contains(QLatin1String(s)))
            return true;
    return false;
}

// The row with the account's fields, as the order service decorates rows (without copying it).
OrderRow decorated(OrderService& orders, const QString& accountKey, Json row)
{
    // The row was passed by value, so its object can be moved out. A mapping that gave no object
    // ends as an empty row that still gets the account fields.
    OrderRow out = row.is_object() ? std::move(row.get_object()) : OrderRow();
    const QString label = orders.wsResolveAccountLabel(accountKey);
    OrderRowRules::setAccountFields(out, accountKey, label, QString::fromLatin1(kPlatform));
    return out;
}

// Merges the pushed entries into the account's stored rows and writes the whole list back.
// Positions the push does not name therefore stay, and one pushed with size zero is taken out.
void applyPositions(OrderService& orders, const QString& accountKey, const std::vector<bj::object>& entries)
{
    // The rows as they were before the push; closed entries search these rather than the merged
    // list that changes along the way.
    OrderRows stored;
    for (const OrderRow& r : orders.futuresPositions().accountRows(accountKey))
        stored.push_back(r);
    // Key -> row in first-seen order; a later stored row of a key replaces the earlier one in place.
    std::vector<std::pair<QString, OrderRow>> base;
    auto at = [](std::vector<std::pair<QString, OrderRow>>& m, const QString& k) {
        return std::find_if(m.begin(), m.end(), [&k](const auto& p) { return p.first == k; });
    };
    for (const OrderRow& r : stored) {
        const QString k = positionKey(text(r, "positionSide"), text(r, "side"), text(r, "symbol"));
        if (k.isEmpty())
            continue;
        if (auto it = at(base, k); it != base.end())
            it->second = r;
        else
            base.emplace_back(k, r);
    }
    // Changes go to this copy while base stays untouched, so the previous row handed to the mapper
    // is the stored one even when two entries of a push share a key.
    auto merged = base;
    for (const bj::object& entry : entries) {
        QString symbol = text(entry, "instId");
        if (symbol.isEmpty())
            symbol = text(entry, "symbol");
        // The next name is tried only when the field is absent, so a present size of 0 is kept and
        // can report a close.
        const bj::value* qtyValue = field(entry, "pos");
        if (!qtyValue)
            qtyValue = field(entry, "size");
        if (!qtyValue)
            qtyValue = field(entry, "qty");
        const double signedQty = toDouble(qtyValue);
        const QString side = resolveSideFromPos(text(entry, "posSide"), text(entry, "side"), signedQty);
        const QString positionSide = resolvePositionSide(text(entry, "posSide"), side);
        const QString key = positionKey(positionSide, side, symbol);
        auto previous = at(base, key);
        const Json prev = previous != base.end() ? Json(previous->second) : Json();
        Json row = mapFuturesPosition(entry, previous != base.end() ? &prev : nullptr);
        if (row.is_object())
            applyKnownContractValue(row.get_object(), symbol, true);
        // A mapping that gave no object counts as size 0 and goes down the closing path.
        const double qty = row.is_object() ? toDouble(field(row.get_object(), "qty")) : 0;
        // A size that is not a number counts as open, so an unreadable quantity never removes a
        // position.
        if (qty != 0 || std::isnan(qty)) {
            if (auto it = at(merged, key); it != merged.end())
                it->second = row.get_object();
            else
                merged.emplace_back(key, row.get_object());
            continue;
        }
        // A closed position: the stored rows it names.
        const QString wantedSymbol = GeneralUtils::normalizeSymbolPair(symbol).toUpper();
        const QString ps = positionSide.trimmed().toUpper();
        const QString sd = side.trimmed().toUpper();
        std::vector<OrderRow> candidates;
        for (const OrderRow& r : stored) {
            if (GeneralUtils::normalizeSymbolPair(text(r, "symbol")).toUpper() != wantedSymbol)
                continue;
            // One matching side is enough: a push with position side LONG finds a stored LONG row
            // whatever its order side. Without any side, all rows of the symbol are candidates.
            if (!ps.isEmpty() || !sd.isEmpty()) {
                const bool sameSide = (!ps.isEmpty() && text(r, "positionSide").trimmed().toUpper() == ps)
                    || (!sd.isEmpty() && text(r, "side").trimmed().toUpper() == sd);
                if (!sameSide)
                    continue;
            }
            candidates.push_back(r);
        }
        // One candidate worth keeping holds back the whole entry: nothing is marked closed and the
        // merged list stays as it is for this entry.
        bool preserve = false;
        for (const OrderRow& c : candidates)
            preserve |= orders.wsShouldPreserveRecentOptimisticFuturesPositionOnZero(accountKey, &c);
        if (preserve)
            continue;
        // Without a stored row the close is still marked, under the pushed names. Otherwise it is
        // marked for each candidate under that row's own sides, with the pushed symbol standing in
        // when the row has none.
        if (candidates.empty()) {
            orders.markRecentFuturesPositionClose(accountKey, positionSide, side, symbol);
        } else {
            for (const OrderRow& c : candidates) {
                const QString cs = text(c, "symbol").isEmpty() ? symbol : text(c, "symbol");
                orders.markRecentFuturesPositionClose(accountKey, text(c, "positionSide"), text(c, "side"), cs);
            }
        }
        const QString sym = symbol.toUpper();
        // The "::" in the prefix test keeps longer symbols apart: "BTC-USDT" does not match the
        // key "BTC-USDT-SWAP::LONG", while "BTC-USDT-SWAP" does.
        std::erase_if(merged, [&](const auto& p) {
            const QString k = p.first.toUpper();
            if (k != sym && !k.startsWith(sym + QStringLiteral("::")))
                return false;
            // Within the symbol, a push without sides removes every row; otherwise a row goes when
            // either given side matches or its key is the same.
            return (positionSide.isEmpty() && side.isEmpty())
                || (!positionSide.isEmpty() && text(p.second, "positionSide").toUpper() == positionSide.toUpper())
                || (!side.isEmpty() && text(p.second, "side").toUpper() == side.toUpper()) || k == key.toUpper();
        });
    }
    OrderRows rows;
    for (auto& [k, r] : merged)
        rows.push_back(std::move(r));
    const QString label = orders.wsResolveAccountLabel(accountKey);
    // This replaces the account's full list, which is why the merged rows must include the
    // positions the push left alone. The TP/SL sync comes after it so that it works on the new
    // rows.
    orders.wsReplaceByAccount(orders.mutableFuturesPositions(), accountKey,
                              orders.wsDecorateOrders(rows, accountKey, label, QString::fromLatin1(kPlatform)));
    orders.wsSyncPositionsTpSl(accountKey, true);
}

// An order push as the order guard reads it: OKX ids are digits, its states a fixed set.
bool acceptOrderPush(OrderService& orders, const QString& accountKey, const bj::object& entry, bool algo,
                     const OrderRowList& open, const OrderRow& row)
{
    // "effective", "partially_effective" and "pause" are known states but not terminal ones. A
    // state outside this list is reported to the guard as unknown.
    static const QStringList states{"live", "new", "ordering", "partially_filled", "filled", "canceled",
                                    "mmp_canceled", "effective", "order_failed", "partially_effective",
                                    "partially_failed", "pause"};
    static const QStringList terminal{"filled", "canceled", "mmp_canceled", "order_failed", "partially_failed"};
    WsOrderEventGuard::Event e;
    e.accountKey = accountKey;
    e.scope = algo ? QStringLiteral("algo") : QStringLiteral("order");
    // Algo and plain orders carry their id in different fields, and the scope set above tells the
    // guard which kind of id it is given.
    e.orderId = WsOrderEventGuard::idText(field(entry, algo ? "algoId" : "ordId"));
    e.idWellFormed = WsOrderEventGuard::digitsOnly(e.orderId);
    e.status = text(entry, "state").trimmed().toLower();
    e.statusKnown = states.contains(e.status);
    e.terminal = terminal.contains(e.status);
    e.numbersFinite = WsOrderEventGuard::finiteNumbers(
        entry, {"px", "sz", "accFillSz", "avgPx", "fillPx", "fillSz", "fee", "lever", "tpTriggerPx", "slTriggerPx",
                "tpOrdPx", "slOrdPx", "triggerPx", "ordPx"});
    e.eventTimeMs = integer(field(entry, "uTime"));
    e.executedQty = toDouble(field(entry, "accFillSz"));
    // On false the callers skip the entry, so neither the open list nor the history changes.
    return RestoredOrderPushes::of(orders).admit(orders, e, QString::fromLatin1(kPlatform), open, row);
}

// Also serves the swap socket, which hands over its spot entries one at a time. Other channels and
// empty data change nothing.
void applySpot(OrderService& orders, const QString& accountKey, const QString& channel, const bj::array& data)
{
    if ((channel != QLatin1String("orders") && channel != QLatin1String("orders-algo")) || data.empty())
        return;
    const bool algo = channel == QLatin1String("orders-algo");
    for (const bj::value& v : data) {
        const auto* entry = v.if_object();
        if (!entry)
            continue;
        OrderRow row = decorated(orders, accountKey, mapSpotOrder(*entry, algo));
        if (!acceptOrderPush(orders, accountKey, *entry, algo, orders.spotOpenOrders(), row))
            continue;
        const QString status = text(row, "status").toUpper();
        if (isActiveSpotOrderStatus(status)) {
            orders.wsUpsertOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, std::move(row));
        } else {
            // The removal has to come before the upsert, because that moves the row away.
            orders.wsRemoveOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, row);
            orders.wsUpsertOrderByAccount(orders.mutableSpotOrderHistory(), accountKey, std::move(row));
        }
        // Independent of the status, so a partly filled order stays open and still adds a trade.
        // Both size and price must be positive, as a push without a fill has no trade to record.
        // It reads the raw entry because the row has been moved by now.
        if (toDouble(field(*entry, "fillSz")) > 0 && toDouble(field(*entry, "fillPx")) > 0)
            orders.wsUpsertOrderByAccount(orders.mutableSpotTradeHistory(), accountKey,
                                          decorated(orders, accountKey, mapSpotTrade(*entry)));
    }
}

} // namespace

namespace {

// How long a failed look-up is remembered. After a miss at 100,000 ms, pushes up to 129,999 ms do
// not ask again; one at 130,000 ms does.
constexpr qint64 kContractValueMissQuietMs = 30'000;

bool isSwapInstrument(const QString& instId)
{
    return instId.trimmed().toUpper().endsWith(QLatin1String("-SWAP"));
}

} // namespace

// Lists each swap instrument of the frame that needs a look-up, once. A malformed frame gives an
// empty list and so is not held.
QStringList OkxService::instrumentsWithoutContractValue(const bj::value& frame) const
{
    QStringList out;
    const auto* msg = frame.if_object();
    const auto* arg = msg ? field(*msg, "arg") : nullptr;
    const auto* data = msg ? field(*msg, "data") : nullptr;
    if (!arg || !arg->is_object() || !data || !data->is_array())
        return out;
    const QString channel = text(arg->get_object(), "channel");
    const qint64 now = Clock::instance().epochMs();
    auto consider = [&](const bj::object& entry) {
        const QString instId = text(entry, "instId").trimmed().toUpper();
        if (!isSwapInstrument(instId) || out.contains(instId) || knownContractValue(instId))
            return;
        // A recent miss is left out, so its pushes are applied without the value. Without this a
        // held frame would start the same failing look-up again and never leave the queue.
        if (auto it = m_contractValueMisses.constFind(instId);
            it != m_contractValueMisses.constEnd() && now - *it < kContractValueMissQuietMs)
            return;
        out << instId;
    };
    // These channels name the instrument on each data item; balance_and_position nests it one
    // level deeper, in posData.
    const bool rows = channel == QLatin1String("positions") || channel == QLatin1String("orders")
        || channel == QLatin1String("orders-algo");
    for (const bj::value& v : data->get_array()) {
        const auto* o = v.if_object();
        if (!o)
            continue;
        if (rows)
            consider(*o);
        else if (channel == QLatin1String("balance_and_position"))
            if (const auto* p = field(*o, "posData"); p && p->is_array())
                for (const bj::value& e : p->get_array())
                    if (const auto* eo = e.if_object())
                        consider(*eo);
    }
    return out;
}

// Takes the ids by value because it runs on after the caller has returned. Until the look-ups end,
// the flag makes further futures frames queue up.
QCoro::Task<void> OkxService::resolveContractValuesThenApply(QStringList instIds)
{
    // The service can be destroyed while a look-up is awaited, so this is tested after each one
    // before any member is touched.
    const QPointer<OkxService> self(this);
    m_resolvingContractValues = true;
    for (const QString& instId : instIds) {
        std::optional<double> value;
        try {
            value = co_await okx::contractValue(*this, instId);
        } catch (const std::exception& e) {
            qDebug().noquote() << "[OKX][WS][ctVal] look-up failed instId=" + instId + ": " + QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        // A look-up that threw ends here too, since the value is still unset.
        if (!value) {
            m_contractValueMisses.insert(instId, Clock::instance().epochMs());
            qDebug().noquote() << "[OKX][WS][ctVal] no contract value instId=" + instId;
        }
    }
    m_resolvingContractValues = false;
    // The held pushes in arrival order; one naming another unknown instrument holds the rest again.
    while (!m_heldUserFrames.empty() && !m_resolvingContractValues) {
        HeldUserFrame held = std::move(m_heldUserFrames.front());
        m_heldUserFrames.pop_front();
        const QStringList missing = instrumentsWithoutContractValue(held.frame);
        if (!missing.isEmpty()) {
            // Goes back to the front so arrival order holds. With A known, B unknown and C behind
            // it, A is applied, B returns to the head and C waits; the new look-up then drains the
            // queue in place of this one.
            m_heldUserFrames.push_front(std::move(held));
            resolveContractValuesThenApply(missing);
            co_return;
        }
        // Only futures frames are ever held, hence the fixed true.
        applyUserWsFrame(held.accountKey, held.frame, true);
    }
}

// Spot frames are applied at once. Futures frames may wait until the contract values of their
// instruments have been looked up.
void OkxService::handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures)
{
    if (!tryFind<OrderService>() || accountKey.trimmed().isEmpty())
        return;
    bj::value decoded = decodeWsPayload(frame, isText);
    if (!decoded.is_object())
        return;
    if (isFutures) {
        // Even a frame that needs no value waits here, or it would overtake older ones. The queue
        // is shared by all accounts, so each frame keeps its account key.
        if (m_resolvingContractValues) {
            m_heldUserFrames.push_back({accountKey, std::move(decoded)});
            return;
        }
        const QStringList missing = instrumentsWithoutContractValue(decoded);
        if (!missing.isEmpty()) {
            // Queued before the look-up starts, because a look-up that finishes without suspending
            // drains the queue within that call.
            m_heldUserFrames.push_back({accountKey, std::move(decoded)});
            resolveContractValuesThenApply(missing);
            return;
        }
    }
    applyUserWsFrame(accountKey, decoded, isFutures);
}

void OkxService::applyUserWsFrame(const QString& accountKey, const bj::value& decoded, bool isFutures)
{
    // Looked up again, as a held frame can arrive here long after it was received.
    auto* orders = tryFind<OrderService>();
    if (!orders)
        return;
    const auto* msg = decoded.if_object();
    if (!msg)
        return;
    const auto* arg = field(*msg, "arg");
    if (!arg || !arg->is_object())
        return;
    const QString channel = text(arg->get_object(), "channel");
    if (channel.isEmpty())
        return;
    const auto* dataValue = field(*msg, "data");
    // Gives the reference something to bind to when data is absent or not an array.
    static const bj::array none;
    const bj::array& data = dataValue && dataValue->is_array() ? dataValue->get_array() : none;
    if (!isFutures) {
        applySpot(*orders, accountKey, channel, data);
        return;
    }
    if (channel == QLatin1String("balance_and_position")) {
        // Positions of all items are collected first, so the account's list is replaced once. An
        // empty result changes nothing, unlike an empty push on the positions channel.
        std::vector<bj::object> posData;
        for (const bj::value& v : data)
            if (const auto* o = v.if_object())
                if (const auto* p = field(*o, "posData"); p && p->is_array())
                    for (const bj::value& e : p->get_array())
                        if (e.is_object())
                            posData.push_back(e.get_object());
        if (!posData.empty())
            applyPositions(*orders, accountKey, posData);
        return;
    }
    // An empty positions push means the account holds none, so its list is cleared. The field must
    // be present: a message without data, such as a subscription reply, must not wipe the
    // positions.
    if (channel == QLatin1String("positions") && dataValue && data.empty()) {
        orders->wsReplaceByAccount(orders->mutableFuturesPositions(), accountKey, {});
        orders->wsSyncPositionsTpSl(accountKey, true);
        return;
    }
    if (data.empty())
        return;
    if (channel == QLatin1String("positions")) {
        std::vector<bj::object> entries;
        for (const bj::value& v : data)
            if (v.is_object())
                entries.push_back(v.get_object());
        applyPositions(*orders, accountKey, entries);
        return;
    }
    if (channel != QLatin1String("orders") && channel != QLatin1String("orders-algo"))
        return;
    const bool algo = channel == QLatin1String("orders-algo");
    for (const bj::value& v : data) {
        const auto* entry = v.if_object();
        if (!entry)
            continue;
        // A spot order pushed on the account's swap socket belongs to the spot lists.
        if (upper(*entry, "instType") == QLatin1String("SPOT")) {
            // The spot path takes an array, so the entry is wrapped in one; the channel is passed
            // on to keep plain and algo orders apart.
            bj::array one;
            one.push_back(v);
            applySpot(*orders, accountKey, channel, one);
            continue;
        }
        Json mapped = mapFuturesOrder(*entry, algo, algo, false);
        if (mapped.is_object())
            applyKnownContractValue(mapped.get_object(), text(*entry, "instId"), false);
        OrderRow row = decorated(*orders, accountKey, std::move(mapped));
        if (!acceptOrderPush(*orders, accountKey, *entry, algo, orders->futuresOpenOrders(), row))
            continue;
        const QString status = text(row, "status").toUpper();
        // Runs for open and finished orders alike, and before the branches below, which move the
        // row away.
        orders->wsApplyFuturesCloseOrderToPositions(accountKey, row, QString::fromLatin1(kPlatform));
        if (isOpenSwapStatus(status)) {
            orders->wsUpsertOrderByAccount(orders->mutableFuturesOpenOrders(), accountKey, std::move(row));
        } else {
            orders->wsRemoveOrderByAccount(orders->mutableFuturesOpenOrders(), accountKey, row);
            orders->wsUpsertOrderByAccount(orders->mutableFuturesOrderHistory(), accountKey, std::move(row));
        }
    }
    // Once after the whole batch, when the open orders are up to date, rather than after each
    // entry.
    orders->wsSyncPositionsTpSl(accountKey, true);
}

} // namespace morvi
