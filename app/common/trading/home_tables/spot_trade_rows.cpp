/*
 * Turns raw spot fills and account balances into rows for display and formats the texts of their
 * cells. A fill is joined to its order by a key of account, symbol and order id, and the order
 * supplies the type, side, price or quantities that the fill lacks. SpotTradeRowCache::build keeps
 * its order lookup while both order lists compare equal, then map reuses each built row until its
 * order changes. Symbols are split by the market list first and by resolveSymbolPrefixSuffix
 * otherwise. The symbol caches are function-local statics without a lock, so callers have to stay
 * on one thread.
 */
#include "common/trading/home_tables/spot_trade_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <QHash>
#include <QRegularExpression>

#include "common/services/market/stream_service.h"
#include "common/trading/home_tables/spot_open_order_rules.h"
#include "common/utils/general_utils.h"
#include "global/service_registry.h"

namespace morvi::home_tables {

namespace {

// The market list's parts by normalised symbol, rebuilt when the list changes.
struct MarketPartsIndex
{
    // Only compared with the current service, not dereferenced. Null at the start makes the first
    // lookup build the index.
    const StreamService* owner = nullptr;
    quint64 revision = ~quint64(0);
    QHash<QString, std::pair<QString, QString>> parts;
};

// Expects a symbol already reduced to A-Z and 0-9, because the index keys are reduced the same
// way: a listed "btc-usdt" is found as "BTCUSDT".
std::optional<std::pair<QString, QString>> marketListParts(const QString& symbol)
{
    static MarketPartsIndex index;
    auto* stream = tryFind<StreamService>();
    if (!stream)
        return std::nullopt;
    // The owner is checked as well as the revision, since a replacement service could report the
    // same revision number with a different list.
    if (index.owner != stream || index.revision != stream->marketListRevision()) {
        index.owner = stream;
        index.revision = stream->marketListRevision();
        index.parts.clear();
        const auto& list = stream->marketData();
        for (std::size_t i = 0; i < list.size(); ++i) {
            const SymbolModel& m = list[i];
            // Entries lacking either part stay out of the index, so the caller falls back to
            // splitting the symbol text.
            if (m.prefix && m.suffix && !m.prefix->trimmed().isEmpty() && !m.suffix->trimmed().isEmpty()) {
                QString key = m.symbol.toUpper();
                key.remove(QRegularExpression(QStringLiteral("[^A-Z0-9]")));
                // insert overwrites, so when two listed symbols reduce to the same key the later
                // one wins.
                index.parts.insert(key, {m.prefix->trimmed().toUpper(), m.suffix->trimmed().toUpper()});
            }
        }
    }
    const auto it = index.parts.constFind(symbol);
    if (it == index.parts.cend())
        return std::nullopt;
    return it.value();
}

// Upper-cases before filtering, so "eth/usdt" becomes "ETHUSDT". Text without letters or digits
// that survive the filter gives an empty string, which callers treat as no symbol.
QString cleanSymbol(const QString& raw)
{
    QString out;
    out.reserve(raw.size());
    for (QChar c : raw.toUpper())
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            out.append(c);
    return out;
}

// "Whole" means that the entire text is one number, not that it is an integer: "0.25" passes,
// while "0.25 BNB" fails because parsing stops before the end. Read the result only when ok is
// true.
double parseWholeNumber(const std::string& t, bool* ok)
{
    std::string_view v = t;
    // std::from_chars does not accept a leading plus sign, so "+0.5" would fail without this step.
    if (!v.empty() && v.front() == '+')
        v.remove_prefix(1);
    double d = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    *ok = !v.empty() && ec == std::errc() && end == v.data() + v.size() && std::isfinite(d);
    return d;
}

double absOf(double v)
{
    return std::abs(v);
}

} // namespace

SpotSymbolParts resolveSpotSymbolParts(const QString& rawSymbol)
{
    // Memo per symbol text, dropped when the market list changes (the same few symbols repeat).
    static QHash<QString, SpotSymbolParts> memo;
    // Differs from the 0 used below when there is no service, so the first call sets up the memo
    // in that case too.
    static quint64 memoRevision = ~quint64(0);
    static const void* memoOwner = nullptr;
    auto* stream = tryFind<StreamService>();
    const quint64 revision = stream ? stream->marketListRevision() : 0;
    // The size limit drops the whole memo rather than single entries; that costs only a
    // recomputation, as each result can be derived again.
    if (memoOwner != stream || memoRevision != revision || memo.size() > 4096) {
        memo.clear();
        memoOwner = stream;
        memoRevision = revision;
    }
    if (const auto it = memo.constFind(rawSymbol); it != memo.cend())
        return it.value();
    SpotSymbolParts parts;
    const QString cleaned = cleanSymbol(rawSymbol);
    if (cleaned.isEmpty()) {
        parts = {QStringLiteral("--"), QStringLiteral("--")};
    } else if (auto listed = marketListParts(cleaned)) {
        parts = {listed->first, listed->second};
    } else {
        const SymbolParts split = resolveSymbolPrefixSuffix(cleaned);
        // If the split finds no prefix, the cleaned symbol itself stands as the base, and a
        // missing suffix becomes "--", so neither part is left empty.
        parts = {split.prefix.trimmed().isEmpty() ? cleaned : split.prefix.trimmed(),
                 split.suffix.trimmed().isEmpty() ? QStringLiteral("--") : split.suffix.trimmed()};
    }
    // Keyed by the text as given, so "BTCUSDT" and "btc-usdt" take two entries with the same
    // parts.
    memo.insert(rawSymbol, parts);
    return parts;
}

// ---- trades ----

namespace {

// Builds account|SYMBOL|orderId, for example "a1|ETHUSDT|77" from symbol "eth-usdt". Fills and
// orders must both go through here, or differing symbol spellings would not match. An empty result
// means a part is missing and the row cannot be joined.
std::string lookupKey(const Row& row)
{
    const std::string account = trimmed(row, "accountKey");
    const std::string orderId = trimmed(row, "orderId");
    const std::string raw = trimmed(row, "symbol");
    std::string symbol;
    symbol.reserve(raw.size());
    bool ascii = true;
    for (char c : raw) {
        if (static_cast<unsigned char>(c) > 127)
            ascii = false;
        const char u = c >= 'a' && c <= 'z' ? char(c - 32) : c;
        if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
            symbol.push_back(u);
    }
    // The byte loop handles plain ASCII without converting to QString. Other text is redone
    // through cleanSymbol, because Unicode upper-casing can turn a non-ASCII letter into an ASCII
    // one, as with dotless i and I.
    if (!ascii)
        symbol = s(cleanSymbol(q(raw)));
    if (account.empty() || orderId.empty() || symbol.empty())
        return {};
    return account + '|' + symbol + '|' + orderId;
}

} // namespace

std::string resolveSpotTradeLookupKey(const Row& row)
{
    return lookupKey(row);
}

// Indexes history orders first and open orders second. For a repeated key the row with the later
// time stays, and on equal times the one seen last, so an open order replaces a history order
// stamped the same.
SpotTradeOrderLookup::SpotTradeOrderLookup(const Rows& historyOrders, const Rows& openOrders)
{
    m_keep.reserve(historyOrders.size() + openOrders.size());
    m_rows.reserve(historyOrders.size() + openOrders.size());
    for (const Rows* list : {&historyOrders, &openOrders}) {
        for (const auto& r : *list) {
            const std::string key = lookupKey(*r);
            if (key.empty())
                continue;
            // m_rows stores bare pointers; the reference kept here holds their rows alive for as
            // long as the lookup exists.
            m_keep.emplace(r.get(), r);
            auto [it, inserted] = m_rows.try_emplace(key, r.get());
            if (!inserted && parseTimeMs(get(*r, "time")) >= parseTimeMs(get(*it->second, "time")))
                it->second = r.get();
        }
    }
}

// Turns a pointer obtained from find or findByKey back into an owning reference, for callers that
// keep the order beyond this lookup. A pointer from elsewhere gives an empty reference.
RowRef SpotTradeOrderLookup::hold(const Row* order) const
{
    const auto it = m_keep.find(order);
    return it == m_keep.end() ? RowRef() : it->second;
}

// The returned pointer is borrowed: it relies on this lookup, or a reference from hold, staying
// alive.
const Row* SpotTradeOrderLookup::find(const Row& trade) const
{
    const std::string key = lookupKey(trade);
    return key.empty() ? nullptr : findByKey(key);
}

const Row* SpotTradeOrderLookup::findByKey(const std::string& key) const
{
    const auto it = m_rows.find(key);
    return it == m_rows.end() ? nullptr : it->second;
}

// Searches nested values depth first and returns the first number found, with its sign; several
// fees are not added up. For {"feeCoin":"BNB","fee":"-0.001"} the preferred key gives -0.001. No
// value at all is nullopt, which is distinct from a fee of 0.
std::optional<double> parseFlexibleFee(const Json* value)
{
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_number())
        return value->to_number<double>();
    if (value->is_object()) {
        const JsonObject& map = value->get_object();
        for (std::string_view key : {"fee", "feeAmount", "feeAmt", "amount", "f", "d"})
            if (const Json* v = map.if_contains(key))
                if (auto d = parseFlexibleFee(v))
                    return d;
        // Reached only when none of the preferred keys gave a number; this covers objects that
        // nest the fee under another key, such as an asset name.
        for (const auto& kv : map)
            if (auto d = parseFlexibleFee(&kv.value()))
                return d;
        return std::nullopt;
    }
    if (value->is_array()) {
        for (const Json& item : value->get_array())
            if (auto d = parseFlexibleFee(&item))
                return d;
        return std::nullopt;
    }
    const std::string t = trim(text(value));
    if (t.empty())
        return std::nullopt;
    bool ok = false;
    const double whole = parseWholeNumber(t, &ok);
    if (ok)
        return whole;
    // Takes the first number inside mixed text, so "1.5e-3 BTC" gives 0.0015, and text without
    // digits gives no fee.
    static const QRegularExpression number(QStringLiteral("[-+]?\\d*\\.?\\d+(?:[eE][-+]?\\d+)?"));
    const QRegularExpressionMatch m = number.match(q(t));
    if (!m.hasMatch())
        return std::nullopt;
    const double d = m.captured(0).toDouble(&ok);
    return ok && std::isfinite(d) ? std::optional(d) : std::nullopt;
}

// The key order is the precedence. A parsed 0 ends the search, because the test is whether a
// number exists and not whether it is non-zero.
std::optional<double> resolveSpotTradeFee(const Row& trade)
{
    for (std::string_view key : {"fee", "commission", "execFee", "fillFee", "tradeFee", "transactionFee", "fees",
                                 "totalFee", "makerFee", "takerFee", "filled-fees", "filledFees", "feeAmount",
                                 "feeAmt", "feePaid", "feeDetail", "fillFeeDetail", "newFees", "deduction"})
        if (auto d = parseFlexibleFee(get(trade, key)))
            return d;
    return std::nullopt;
}

// "--" marks an unknown asset, and withAsset leaves that marker out of the text.
QString resolveSpotTradeFeeAsset(const Row& trade)
{
    const QString asset = q(toUpper(firstPresentText(
        trade, {"feeAsset", "commissionAsset", "feeCcy", "feeCoin", "feeCurrency", "fee-currency"})));
    return asset.isEmpty() ? QStringLiteral("--") : asset;
}

namespace {

std::string tradeTypeValue(const Row& trade, const Row* order)
{
    std::string t = firstPresentText(trade, {"type", "orderType"});
    if (!t.empty())
        return t;
    return order ? firstPresentText(*order, {"type", "orderType"}) : std::string();
}

// A ready label on the fill wins over one on the order. Otherwise the label is derived by
// resolveSpotTypeLabel from both rows together, with the fill's fields laid over the order's.
QString tradeTypeLabel(const Row& trade, const Row* order, const std::string& typeValue)
{
    QString label = qtext(trade, "typeLabel");
    if (!label.isEmpty())
        return label;
    if (order) {
        label = qtext(*order, "typeLabel");
        if (!label.isEmpty())
            return label;
    }
    if (typeValue.empty())
        return QStringLiteral("--");
    Row merged = order ? *order : Row();
    for (const auto& kv : trade)
        merged[kv.key()] = kv.value();
    const std::string type = toUpper(typeValue);
    // Both keys get the same upper-case type, so a different type left over from the order cannot
    // influence the label.
    merged["type"] = type;
    merged["orderType"] = type;
    // A fill always has a price: only a price the type does not contradict makes it a limit.
    if (contains(type, "MARKET") && !contains(type, "LIMIT"))
        merged["price"] = 0;
    return resolveSpotTypeLabel(merged);
}

// Zero counts as missing here and moves on to the order's price; without an order the result is 0.
// The sign is dropped.
double tradePrice(const Row& trade, const Row* order)
{
    const double v = firstPresentNum(trade, {"price", "fillPrice", "execPrice", "tradePrice", "priceAvg", "avgPrice",
                                             "orderPrice"});
    if (v != 0)
        return absOf(v);
    if (!order)
        return 0;
    return absOf(firstPresentNum(*order, {"price", "orderPrice", "avgPrice"}));
}

// Unlike tradePrice, this falls back on absence and not on zero: a quantity found on the fill is
// kept even when it is 0.
double tradeQty(const Row& trade, const Row* order)
{
    const Json* v = firstPresent(trade, {"qty", "execQty", "fillQuantity", "fillSize", "fillSz", "lastFillQty",
                                         "tradeVolume", "baseVolume", "accBaseVolume"});
    if (!v && order)
        v = firstPresent(*order, {"executedQty", "filledQty", "qty"});
    return absOf(asNum(v));
}

// Uses a reported total if it is non-zero, otherwise multiplies: price 2000 and quantity 0.5 give
// 1000. If either factor is 0, the result is 0, which is shown as "--".
double tradeQuoteQty(const Row& trade, const Row* order, double price, double qty)
{
    const Json* v = firstPresent(trade, {"quoteQty", "execValue", "fillTotalAmount", "quoteVolume", "fillNotional",
                                         "fillNotionalUsd", "tradeTurnover", "filled-cash-amount"});
    if (!v && order)
        v = firstPresent(*order, {"quoteExecutedQty", "quoteQty", "orderValue"});
    const double d = asNum(v);
    if (d != 0)
        return absOf(d);
    return qty > 0 && price > 0 ? qty * price : 0;
}

// Copies the value with its JSON type intact, so a numeric id stays a number; missing and null
// both become an empty string.
Json orEmpty(const Row& row, std::string_view key)
{
    const Json* v = get(row, key);
    return v && !v->is_null() ? *v : Json("");
}

} // namespace

// The order may be null, in which case only the fill's own fields are used. The fee and its asset
// are read from the fill alone.
Row buildSpotTradeRow(const Row& trade, const Row* order)
{
    Row out;
    out.reserve(20);
    out["platform"] = orEmpty(trade, "platform");
    out["account"] = orEmpty(trade, "account");
    out["accountKey"] = orEmpty(trade, "accountKey");
    const std::string rawSymbol = trimmed(trade, "symbol");
    out["rawSymbol"] = rawSymbol;
    out["symbol"] = normalizeSymbol(rawSymbol);
    const SpotSymbolParts parts = resolveSpotSymbolParts(q(rawSymbol));
    out["baseAsset"] = s(parts.base);
    out["quoteAsset"] = s(parts.quote);
    const std::string typeValue = tradeTypeValue(trade, order);
    out["type"] = typeValue;
    out["typeLabel"] = s(tradeTypeLabel(trade, order, typeValue));
    QString side = normalizeSpotSide(trade);
    if (side.isEmpty() && order)
        side = normalizeSpotSide(*order);
    out["side"] = s(side);
    const double price = tradePrice(trade, order);
    const double qty = tradeQty(trade, order);
    out["price"] = price;
    out["qty"] = qty;
    out["quoteQty"] = tradeQuoteQty(trade, order, price, qty);
    const std::optional<double> fee = resolveSpotTradeFee(trade);
    // Null keeps an absent fee apart from a fee of 0: the first is shown as "--", the second as
    // "0.00000000".
    out["fee"] = fee ? Json(*fee) : Json();
    out["feeAsset"] = s(resolveSpotTradeFeeAsset(trade));
    const Json* time = firstPresent(trade, {"time", "updateTime", "createdTime"});
    out["time"] = time ? *time : Json("");
    out["orderId"] = orEmpty(trade, "orderId");
    const Json* tradeId = firstPresent(trade, {"tradeId", "id"});
    out["tradeId"] = tradeId ? *tradeId : Json("");
    return out;
}

// Returns one row per fill in input order, reusing the built row while the fill object and its
// matched order object are the same. The comparison is by address, so a changed fill or order has
// to arrive as a new row object.
Rows SpotTradeRowCache::map(const Rows& trades, const SpotTradeOrderLookup& lookup)
{
    ++m_run;
    Rows out;
    out.reserve(trades.size());
    for (const auto& t : trades) {
        auto [it, inserted] = m_rows.try_emplace(t.get());
        Entry& e = it->second;
        if (inserted)
            e.key = resolveSpotTradeLookupKey(*t);
        const Row* order = e.key.empty() ? nullptr : lookup.findByKey(e.key);
        if (inserted || e.order.get() != order) {
            // Holding the fill and the order keeps their addresses from being reused by other rows
            // while the entry exists; otherwise the address comparison could match the wrong row.
            e.trade = t;
            e.order = order ? lookup.hold(order) : RowRef();
            e.built = share(buildSpotTradeRow(*t, order));
        }
        e.run = m_run;
        out.push_back(e.built);
    }
    // Entries not touched in this run are swept only once the cache has outgrown the input: with
    // 100 fills, that is above 456 entries. Until then, rows that drop out and return are still
    // cached.
    if (m_rows.size() > 2 * trades.size() + 256)
        std::erase_if(m_rows, [&](const auto& kv) { return kv.second.run != m_run; });
    return out;
}

Rows SpotTradeRowCache::build(const Rows& trades, const Rows& historyOrders, const Rows& openOrders)
{
    // The lists are kept beside the lookup for this comparison. After a new lookup, map still
    // rebuilds only those rows whose matched order is a different object.
    if (!m_lookup || m_history != historyOrders || m_open != openOrders) {
        m_lookup.emplace(historyOrders, openOrders);
        m_history = historyOrders;
        m_open = openOrders;
    }
    return map(trades, *m_lookup);
}

// The uncached counterpart of SpotTradeRowCache::map: each call looks up every order and builds
// every row again.
Rows buildSpotTradeRows(const Rows& trades, const SpotTradeOrderLookup& lookup)
{
    Rows out;
    out.reserve(trades.size());
    for (const auto& t : trades)
        out.push_back(share(buildSpotTradeRow(*t, lookup.find(*t))));
    return out;
}

QString formatDecimal8(double value)
{
    return QString::number(value, 'f', 8);
}

namespace {

QString withAsset(double value, const QString& asset)
{
    const QString a = asset.trimmed();
    const QString n = formatDecimal8(value);
    return a.isEmpty() || a == QLatin1String("--") ? n : n + u' ' + a;
}

} // namespace

QString buildSpotTradeQtyText(const Row& row)
{
    const double v = num(row, "qty");
    return v > 0 ? withAsset(v, qtext(row, "baseAsset")) : QStringLiteral("--");
}

QString buildSpotTradeQuoteText(const Row& row)
{
    const double v = num(row, "quoteQty");
    return v > 0 ? withAsset(v, qtext(row, "quoteAsset")) : QStringLiteral("--");
}

// Drops the sign, so -0.001 with asset BNB reads "0.00100000 BNB".
QString buildSpotTradeFeeText(const Row& row)
{
    const std::optional<double> fee = resolveSpotTradeFee(row);
    if (!fee)
        return QStringLiteral("--");
    return withAsset(std::abs(*fee), qtext(row, "feeAsset"));
}

// Either output pointer may be null. The joined text keeps both places when just one price is set,
// so a lone stop loss has "--" on its left; with neither set it is a single "--".
QString buildSpotTpSlText(const Row& row, QString* tpOut, QString* slOut)
{
    const QString symbol = qtext(row, "rawSymbol");
    auto format = [&](double v) {
        return v > 0 ? GeneralUtils::formatDecimalText(Json(v), std::nullopt, true, true, symbol) : QStringLiteral("--");
    };
    const QString tp = format(num(row, "takeProfitPrice"));
    const QString sl = format(num(row, "stopLossPrice"));
    if (tpOut)
        *tpOut = tp;
    if (slOut)
        *slOut = sl;
    if (tp == QLatin1String("--") && sl == QLatin1String("--"))
        return QStringLiteral("--");
    return tp + QStringLiteral(" / ") + sl;
}

// ---- assets ----

namespace {

struct BalanceItem
{
    QString asset;
    double amount;
};

// Accepts an array of balance objects, one such object or a bare number. Amounts are summed by
// upper-case asset, so USDT 5, usdt 7 and BTC 1 give USDT 12 and then BTC 1.
std::vector<BalanceItem> resolveBalanceItems(const Json* balance)
{
    std::map<QString, double> sums;
    std::vector<QString> order;
    auto addMap = [&](const JsonObject& m) {
        const QString asset = q(toUpper(firstPresentText(m, {"asset", "symbol", "currency"})));
        const double amount = firstPresentNum(m, {"amount", "balance", "total"});
        // Written as a negation so that NaN is rejected along with zero and negative amounts.
        if (!(amount > 0))
            return;
        sums[asset] += amount;
    };
    if (!balance || balance->is_null())
        return {};
    if (balance->is_array()) {
        for (const Json& item : balance->get_array())
            if (item.is_object())
                addMap(item.get_object());
    } else if (balance->is_object()) {
        addMap(balance->get_object());
    } else if (balance->is_number()) {
        const double amount = asNum(balance);
        // A bare number names no asset, so it is stored under an empty name and still yields a
        // row.
        if (amount > 0)
            sums[QString()] += amount;
    }
    std::vector<BalanceItem> items;
    for (const auto& [asset, amount] : sums)
        items.push_back({asset, amount});
    // Largest amount first. Names are unique after the summing, so the tie-break on name makes the
    // order fully determined.
    std::stable_sort(items.begin(), items.end(), [](const BalanceItem& a, const BalanceItem& b) {
        if (a.amount != b.amount)
            return a.amount > b.amount;
        return a.asset < b.asset;
    });
    return items;
}

} // namespace

// Gives one row per asset with a positive balance, in the order set by resolveBalanceItems;
// without a login account the result is empty.
Rows resolveSpotAssetRows(const std::optional<JsonObject>& loginAccount)
{
    if (!loginAccount)
        return {};
    const std::vector<BalanceItem> items = resolveBalanceItems(get(*loginAccount, "balance"));
    Rows out;
    out.reserve(items.size());
    const std::string platform = trimmed(*loginAccount, "platform");
    const std::string account = s(accountDisplayName(*loginAccount));
    const std::string accountKey = s(storedAccountKey(*loginAccount));
    for (const auto& item : items) {
        Row r;
        r["platform"] = platform;
        r["account"] = account;
        r["accountKey"] = accountKey;
        r["asset"] = s(item.asset.trimmed().toUpper());
        r["amount"] = item.amount;
        out.push_back(share(std::move(r)));
    }
    return out;
}

// Matches a case-insensitive substring of the asset or the account name. A blank keyword returns
// the input unchanged, and kept rows are shared and stay in their order.
Rows filterSpotAssetRowsByKeyword(const Rows& rows, const QString& keyword)
{
    const QString k = keyword.trimmed().toLower();
    if (k.isEmpty())
        return rows;
    Rows out;
    for (const auto& r : rows)
        if (qtext(*r, "asset").toLower().contains(k) || qtext(*r, "account").toLower().contains(k))
            out.push_back(r);
    return out;
}

} // namespace morvi::home_tables
