#include "pages/window/blueprints_order_record/blueprints_order_record_controller.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <charconv>
#include <deque>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include <QPointer>

#include <boost/json/monotonic_resource.hpp>
#include <QSet>

#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "common/i18n/translation.h"
#include "common/services/database_service.h"
#include "global/service_registry.h"
#include "pages/window/chart_window/detached_task.h"

namespace morvi {

namespace {

constexpr double kEps = 1e-7;

QString textOf(const Json& v)
{
    if (v.is_null())
        return {};
    if (v.is_string())
        return QString::fromUtf8(v.get_string().data(), qsizetype(v.get_string().size()));
    if (v.is_bool())
        return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.is_int64())
        return QString::number(v.get_int64());
    if (v.is_uint64())
        return QString::number(v.get_uint64());
    if (v.is_double())
        return QString::number(v.get_double(), 'g', 17);
    return QString::fromStdString(writeJson(v));
}

// A number written as text ("1.25", " 3e2 "), read whole; none for anything else.
std::optional<double> parseNumberText(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
        t.remove_suffix(1);
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty() || t.front() == '+')
        return std::nullopt;
    double d = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec != std::errc() || end != t.data() + t.size())
        return std::nullopt;
    return d;
}

double toDouble(const Json& v)
{
    if (v.is_double())
        return v.get_double();
    if (v.is_int64())
        return double(v.get_int64());
    if (v.is_uint64())
        return double(v.get_uint64());
    if (v.is_null())
        return 0;
    if (v.is_string()) {
        const std::optional<double> d =
            parseNumberText(std::string_view(v.get_string().data(), v.get_string().size()));
        return d && std::isfinite(*d) ? *d : 0;
    }
    bool ok = false;
    const double d = textOf(v).trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0;
}

qint64 toInt(const Json& v)
{
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64())
        return qint64(v.get_uint64());
    if (v.is_double())
        return std::isfinite(v.get_double()) ? qint64(v.get_double()) : 0;
    if (v.is_null())
        return 0;
    bool ok = false;
    const qint64 i = textOf(v).trimmed().toLongLong(&ok);
    return ok ? i : 0;
}

double firstPositiveDouble(std::initializer_list<double> values)
{
    for (double v : values)
        if (std::isfinite(v) && v > kEps)
            return v;
    return 0;
}

QString normalizeDirection(const QString& text)
{
    const QString s = text.trimmed().toUpper();
    if (s == u"LONG")
        return QStringLiteral("BUY");
    if (s == u"SHORT")
        return QStringLiteral("SELL");
    if (s.contains(u"BUY"))
        return QStringLiteral("BUY");
    if (s.contains(u"SELL"))
        return QStringLiteral("SELL");
    return s;
}

const Json& member(const JsonObject& o, std::string_view key)
{
    static const Json null;
    const Json* v = o.if_contains(key);
    return v ? *v : null;
}

QString memberText(const JsonObject& o, std::string_view key) { return textOf(member(o, key)).trimmed(); }

// The raw payload of a row as an object (an empty one for anything else), parsed into the arena.
const JsonObject* decodeJsonMap(const Json& v, boost::json::storage_ptr arena, std::optional<Json>& holder)
{
    static const JsonObject empty;
    if (v.is_object())
        return &v.get_object();
    std::string_view text;
    std::string converted;
    if (v.is_string()) {
        text = std::string_view(v.get_string().data(), v.get_string().size());
    } else {
        converted = textOf(v).toStdString();
        text = converted;
    }
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return &empty;
    holder = parseJson(text, std::move(arena));
    return holder && holder->is_object() ? &holder->get_object() : &empty;
}

// The key sets searched in a row's raw payload, matched against the key with "_" removed, lower-cased.
enum RawKey : int
{
    kFillPrice,
    kPrice,
    kQuantity,
    kFilledQuantity,
    kSymbol,
    kSide,
    kOrderType,
    kStatus,
    kOpenAmount,
    kReduceOnly,
    kCloseAll,
    kFee,
    kFeeAsset,
    kRuntimeMode,
    kRawKeyCount
};

const std::unordered_map<std::string, std::uint32_t>& rawKeyIndex()
{
    static const std::unordered_map<std::string, std::uint32_t> index = [] {
        std::unordered_map<std::string, std::uint32_t> m;
        const auto add = [&m](RawKey set, std::initializer_list<const char*> keys) {
            for (const char* k : keys)
                m[k] |= 1u << set;
        };
        add(kFillPrice, {"avgprice", "avgpx", "averageprice", "fillprice", "filledprice", "executedprice", "fillpx",
                         "avgfillprice"});
        add(kPrice, {"price", "px", "p"});
        add(kQuantity, {"quantity", "qty", "size", "sz", "q"});
        // Cumulative filled quantity of an order.
        add(kFilledQuantity, {"executedqty", "executedquantity", "filledqty", "filledquantity", "fillqty", "cumqty",
                              "cumexecqty", "accfillqty", "accfillsz", "filledsize", "dealsize"});
        add(kSymbol, {"symbol", "instid"});
        add(kSide, {"side", "s"});
        add(kOrderType, {"ordertype", "ordtype"});
        add(kStatus, {"status", "state"});
        add(kOpenAmount, {"quoteqty", "quotequantity", "quoteamount", "cumquote", "notional", "ordervalue",
                          "executedvalue", "amount"});
        add(kReduceOnly, {"reduceonly"});
        add(kCloseAll, {"closeall"});
        add(kFee, {"commission", "fee", "fees", "cumfee", "execfee", "fillfee", "tradefee", "cumexecfee"});
        add(kFeeAsset, {"commissionasset", "feeasset", "feeccy", "feecoin", "feecurrency"});
        add(kRuntimeMode, {"runtimemode"});
        return m;
    }();
    return index;
}

// The first value of every key set in one walk: a map's own keys before what lies below them, entries in the map's
// own order, maps and lists down to depth 4; a key found ends its set's search even when its value is null.
struct RawValues
{
    std::array<const Json*, kRawKeyCount> values{};
    std::uint32_t found = 0;

    explicit RawValues(const JsonObject& raw) { walkObject(raw, 0); }
    const Json* operator[](RawKey k) const { return values[k]; }
    double number(RawKey k) const { return values[k] ? toDouble(*values[k]) : 0; }
    QString text(RawKey k) const { return values[k] ? textOf(*values[k]).trimmed() : QString(); }

private:
    static constexpr std::uint32_t kAll = (1u << kRawKeyCount) - 1;

    void walk(const Json& node, int depth)
    {
        if (depth >= 5 || found == kAll)
            return;
        if (node.is_object())
            walkObject(node.get_object(), depth);
        else if (node.is_array())
            for (const Json& v : node.get_array())
                walk(v, depth + 1);
    }
    void walkObject(const JsonObject& o, int depth)
    {
        const auto& index = rawKeyIndex();
        std::string key;
        for (const auto& kv : o) {
            key.clear();
            for (char c : kv.key())
                if (c != '_')
                    key.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
            const auto it = index.find(key);
            if (it == index.end())
                continue;
            std::uint32_t sets = it->second & ~found;
            for (int s = 0; sets; ++s, sets >>= 1)
                if (sets & 1u)
                    values[std::size_t(s)] = &kv.value();
            found |= it->second;
        }
        for (const auto& kv : o)
            walk(kv.value(), depth + 1);
    }
};

bool isTrueText(const QString& t)
{
    const QString s = t.trimmed().toLower();
    return s == u"true" || s == u"1";
}

// A status after which nothing of the order is left to fill.
bool isFullyFilledStatus(const QString& status)
{
    const QString s = status.toUpper();
    if (s.contains(u"PARTIAL") || s.contains(u"UNFILLED"))
        return false;
    return s.contains(u"FILLED") || s == u"DONE" || s.endsWith(u"_DONE");
}

struct LiveOrderRow
{
    QString symbol;
    QString side;
    QString orderType;
    QString status;
    QString runtimeMode;
    // What of the order was filled; 0 while nothing is known to be.
    double quantity = 0;
    double price = 0;
    // In the quote currency, never negative.
    double fee = 0;
    // The quote amount the payload names, 0 when none.
    double quoteAmount = 0;
    bool reduceOnly = false;
    qint64 timeMs = 0;

    bool isCloseOrder() const { return reduceOnly || orderType.toLower().contains(u"close"); }
    bool isCancelOrderType() const { return orderType.toLower().contains(u"cancel"); }
    bool canAffectTradeRecord() const
    {
        const QString s = status.toUpper();
        if (s.contains(u"REJECTED") || s.contains(u"SKIPPED"))
            return false;
        // A cancelled or removed order counts with what it filled before it went (quantity is the filled part).
        if (isCancelOrderType())
            return false;
        if (symbol.isEmpty() || side.isEmpty())
            return false;
        return std::abs(quantity) > kEps && price > kEps;
    }
};

// The row's own columns, found in one walk over it (a look-up per column walks the row each time).
struct RowColumns
{
    const Json* symbol = nullptr;
    const Json* side = nullptr;
    const Json* orderType = nullptr;
    const Json* status = nullptr;
    const Json* runtimeMode = nullptr;
    const Json* updatedAtMs = nullptr;
    const Json* createdAtMs = nullptr;
    const Json* price = nullptr;
    const Json* quantity = nullptr;
    const Json* rawJson = nullptr;

    explicit RowColumns(const JsonObject& row)
    {
        for (const auto& kv : row) {
            const std::string_view k(kv.key().data(), kv.key().size());
            const Json* v = &kv.value();
            if (k == "symbol")
                symbol = v;
            else if (k == "side")
                side = v;
            else if (k == "orderType")
                orderType = v;
            else if (k == "status")
                status = v;
            else if (k == "runtimeMode")
                runtimeMode = v;
            else if (k == "updatedAtMs")
                updatedAtMs = v;
            else if (k == "createdAtMs")
                createdAtMs = v;
            else if (k == "price")
                price = v;
            else if (k == "quantity")
                quantity = v;
            else if (k == "rawJson")
                rawJson = v;
        }
    }
};

QString columnText(const Json* v) { return v ? textOf(*v).trimmed() : QString(); }
double columnNumber(const Json* v) { return v ? toDouble(*v) : 0; }

// The row's own text, else the payload's.
QString rowOrPayloadText(const Json* column, const RawValues& found, RawKey key)
{
    QString t = columnText(column);
    return t.isEmpty() ? found.text(key) : t;
}

LiveOrderRow toLiveOrderRow(const JsonObject& row, boost::json::storage_ptr arena)
{
    LiveOrderRow r;
    const RowColumns c(row);
    std::optional<Json> holder;
    static const Json null;
    const RawValues found(*decodeJsonMap(c.rawJson ? *c.rawJson : null, std::move(arena), holder));
    r.symbol = rowOrPayloadText(c.symbol, found, kSymbol).toUpper();
    r.side = normalizeDirection(rowOrPayloadText(c.side, found, kSide));
    r.orderType = rowOrPayloadText(c.orderType, found, kOrderType);
    r.status = rowOrPayloadText(c.status, found, kStatus);
    r.runtimeMode = rowOrPayloadText(c.runtimeMode, found, kRuntimeMode).toLower();
    if (r.runtimeMode != u"paper")
        r.runtimeMode = QStringLiteral("live");
    const qint64 updated = c.updatedAtMs ? toInt(*c.updatedAtMs) : 0;
    r.timeMs = updated >= 1 ? updated : (c.createdAtMs ? toInt(*c.createdAtMs) : 0);
    // The price paid: the average fill price of the exchange before the price the order was sent with.
    r.price = firstPositiveDouble({found.number(kFillPrice), columnNumber(c.price), found.number(kPrice)});
    // Only filled quantity trades: the exchange's cumulative fill when it names one, else the whole order
    // once its status says it filled; a new, accepted or pending order has filled nothing yet.
    if (const Json* filled = found[kFilledQuantity])
        r.quantity = std::abs(toDouble(*filled));
    else if (isFullyFilledStatus(r.status))
        r.quantity = firstPositiveDouble({std::abs(columnNumber(c.quantity)), found.number(kQuantity)});
    double fee = std::abs(found.number(kFee));
    if (!std::isfinite(fee))
        fee = 0;
    // A fee charged in the base asset (a spot buy) is worth its quantity at the fill price.
    const QString feeAsset = found.text(kFeeAsset).toUpper();
    if (fee > 0 && !feeAsset.isEmpty() && r.symbol.startsWith(feeAsset) && r.symbol != feeAsset
        && !r.symbol.endsWith(feeAsset))
        fee *= r.price;
    r.fee = fee;
    r.quoteAmount = found.number(kOpenAmount);
    r.reduceOnly = isTrueText(found.text(kReduceOnly)) || isTrueText(found.text(kCloseAll));
    return r;
}

int rawOrderRowScore(const JsonObject& row)
{
    int score = 0;
    for (const char* k : {"symbol", "side", "orderType", "status", "rawJson"})
        if (!memberText(row, k).isEmpty())
            ++score;
    if (toDouble(member(row, "quantity")) > 0)
        score += 4;
    if (toDouble(member(row, "price")) > 0)
        score += 4;
    const QString status = memberText(row, "status").toUpper();
    if (status.contains(u"FILLED") || status.contains(u"DONE"))
        score += 2;
    if (memberText(row, "orderType").toLower().contains(u"close"))
        score += 3;
    return score;
}

JsonObject mergeDuplicateRawOrderRows(std::vector<JsonObject> group)
{
    if (group.size() == 1)
        return std::move(group.front());
    std::stable_sort(group.begin(), group.end(), [](const JsonObject& a, const JsonObject& b) {
        const int sa = rawOrderRowScore(a), sb = rawOrderRowScore(b);
        if (sa != sb)
            return sa > sb;
        return toInt(member(a, "updatedAtMs")) > toInt(member(b, "updatedAtMs"));
    });
    JsonObject out = group.front();
    for (const char* k : {"clientOrderId", "exchangeOrderId", "requestId", "mountId", "accountKey", "platform",
                          "marketType", "runtimeMode", "symbol", "side", "intentId", "sourceNodeId", "status", "reason",
                          "rawJson"}) {
        QString value;
        for (const JsonObject& r : group) {
            value = memberText(r, k);
            if (!value.isEmpty())
                break;
        }
        out[k] = value.toStdString();
    }
    QString orderType;
    for (const JsonObject& r : group) {
        const QString t = memberText(r, "orderType");
        if (!t.isEmpty() && t.toLower().contains(u"close")) {
            orderType = t;
            break;
        }
    }
    if (orderType.isEmpty())
        for (const JsonObject& r : group) {
            orderType = memberText(r, "orderType");
            if (!orderType.isEmpty())
                break;
        }
    out["orderType"] = orderType.toStdString();
    for (const char* k : {"quantity", "price"}) {
        double value = 0;
        for (const JsonObject& r : group) {
            const double d = toDouble(member(r, k));
            if (std::isfinite(d) && d > kEps) {
                value = d;
                break;
            }
        }
        out[k] = value;
    }
    qint64 created = 0, updated = 0;
    for (const JsonObject& r : group) {
        const qint64 c = toInt(member(r, "createdAtMs"));
        const qint64 u = toInt(member(r, "updatedAtMs"));
        if (c > 0 && (created == 0 || c < created))
            created = c;
        if (u > 0 && u > updated)
            updated = u;
    }
    if (created > 0)
        out["createdAtMs"] = created;
    if (updated > 0)
        out["updatedAtMs"] = updated;
    return out;
}

double resolveOpenAmount(const LiveOrderRow& row, double quantity)
{
    // A quote amount of the payload is the order's, taken only where it matches the filled quantity.
    const double amount = row.quoteAmount;
    const double value = quantity * row.price;
    if (std::isfinite(amount) && amount > kEps && std::abs(amount - value) <= 0.01 * value)
        return amount;
    return value;
}

BluePrintsOrderTradeRecord openRecordFromOrder(const LiveOrderRow& row)
{
    BluePrintsOrderTradeRecord r;
    r.symbol = row.symbol;
    r.direction = normalizeDirection(row.side);
    r.runtimeMode = row.runtimeMode;
    r.openTimeMs = row.timeMs;
    r.quantity = std::abs(row.quantity);
    r.openAmount = resolveOpenAmount(row, r.quantity);
    r.openPrice = row.price;
    r.fee = row.fee;
    r.status = row.status;
    r.listed = true;
    return r;
}

std::vector<std::size_t> prioritizeOpenIndexesForClose(const QString& closeSide, const std::vector<std::size_t>& open,
                                                       const std::vector<BluePrintsOrderTradeRecord>& sequence)
{
    const QString side = normalizeDirection(closeSide);
    const QString target = side == u"BUY" ? QStringLiteral("SELL") : side == u"SELL" ? QStringLiteral("BUY") : QString();
    std::vector<std::size_t> first, second;
    for (std::size_t i : open) {
        if (sequence[i].isClosed())
            continue;
        if (!target.isEmpty() && sequence[i].direction == target)
            first.push_back(i);
        else
            second.push_back(i);
    }
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

void applyCloseOrder(std::map<QString, std::vector<std::size_t>>& openIndexes, const QString& key,
                     const LiveOrderRow& row, std::vector<BluePrintsOrderTradeRecord>& sequence)
{
    auto it = openIndexes.find(key);
    if (it == openIndexes.end() || it->second.empty())
        return;
    const std::vector<std::size_t> order = prioritizeOpenIndexesForClose(row.side, it->second, sequence);
    const double closeQuantity = std::abs(row.quantity);
    double remaining = closeQuantity;
    QSet<std::size_t> drop;
    for (std::size_t pos : order) {
        if (remaining <= kEps)
            break;
        const BluePrintsOrderTradeRecord before = sequence[pos];
        const double open = std::abs(before.quantity);
        const double closed = remaining < open ? remaining : open;
        double gross = 0;
        if (before.openPrice > 0 && row.price > 0 && closed > 0) {
            if (before.direction == u"BUY")
                gross = (row.price - before.openPrice) * closed;
            else if (before.direction == u"SELL")
                gross = (before.openPrice - row.price) * closed;
        }
        const double openFee = open > kEps ? before.fee * closed / open : before.fee;
        const double closeFee = closeQuantity > kEps ? row.fee * closed / closeQuantity : 0;
        const double profit = gross - openFee - closeFee;
        const BluePrintsOrderTradeRecord closedRecord =
            before.copyWithClose(row.timeMs, row.status, row.price, closed, profit, closeFee);
        if (closed >= open - kEps) {
            sequence[pos] = closedRecord;
            drop.insert(pos);
        } else {
            sequence.push_back(closedRecord);
            sequence[pos] = before.copyWithOpenRemainder(open - closed);
        }
        remaining -= closed;
    }
    std::erase_if(it->second, [&](std::size_t pos) { return drop.contains(pos) || sequence[pos].isClosed(); });
}

} // namespace

BluePrintsOrderTradeRecord BluePrintsOrderTradeRecord::copyWithClose(qint64 closeTime, const QString& closeStatus,
                                                                     double price, double closedQuantity,
                                                                     double netProfit, double closeFee) const
{
    const double q = std::abs(quantity);
    const double newQuantity = closedQuantity > 0 ? std::min(q, std::abs(closedQuantity)) : q;
    const double base = std::abs(openAmount) > kEps ? std::abs(openAmount) : openPrice * q;
    const double newAmount = q > kEps ? base * newQuantity / q : base;
    BluePrintsOrderTradeRecord r = *this;
    r.closeTimeMs = closeTime;
    r.closePrice = price;
    r.status = closeStatus;
    r.profit = netProfit;
    r.quantity = newQuantity;
    r.openAmount = newAmount;
    r.profitRate = newAmount > kEps ? netProfit / newAmount * 100 : 0;
    r.fee = (q > kEps ? fee * newQuantity / q : fee) + closeFee;
    r.listed = true;
    return r;
}

BluePrintsOrderTradeRecord BluePrintsOrderTradeRecord::copyWithOpenRemainder(double remainingQuantity) const
{
    const double q = std::abs(quantity);
    const double rest = std::min(q, std::abs(remainingQuantity));
    const double ratio = q > kEps ? rest / q : 1;
    BluePrintsOrderTradeRecord r = *this;
    r.openAmount = openAmount * ratio;
    r.fee = fee * ratio;
    r.quantity = rest;
    r.closeTimeMs = 0;
    r.closePrice = 0;
    r.profit = 0;
    r.profitRate = 0;
    r.listed = false;
    return r;
}

BluePrintsOrderRecordController::BluePrintsOrderRecordController(QString mountId)
    : m_mountId(mountId.trimmed())
{
}

BluePrintsOrderRecordController::~BluePrintsOrderRecordController() = default;

void BluePrintsOrderRecordController::onReady()
{
    runDetached(reload(true));
    QPointer<BluePrintsOrderRecordController> self(this);
    m_reloadTimer = Clock::periodic(kReloadMs, this, [self] {
        if (self)
            runDetached(self->reload(false));
    });
}

void BluePrintsOrderRecordController::onClose()
{
    m_reloadTimer.cancel();
}

std::optional<BlueprintTradeMount> BluePrintsOrderRecordController::resolveMount() const
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    if (!registry.isRegistered<BlueprintTradeMountService>())
        return std::nullopt;
    for (const BlueprintTradeMount& m : registry.find<BlueprintTradeMountService>().mounts)
        if (m.id() == m_mountId)
            return m;
    return std::nullopt;
}

QCoro::Task<void> BluePrintsOrderRecordController::reload(bool showLoading)
{
    if (m_mountId.isEmpty() || m_reloading)
        co_return;
    QPointer<BluePrintsOrderRecordController> self(this);
    m_reloading = true;
    if (showLoading)
        loading.set(true);
    errorText.set(QString());
    QString failure;
    try {
        m_mount = resolveMount();
        auto* db = tryFind<DatabaseService>();
        if (!db) {
            records.assignAll({});
            errorText.set(lookUpText(QStringLiteral("blueprint_order_records_database_unavailable")));
        } else {
            const std::vector<Json> rows = co_await db->getBlueprintLiveOrders(kRowLimit, m_mountId);
            if (!self)
                co_return;
            records.assignAll(buildTradeRecords(rows));
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        if (failure.trimmed().isEmpty())
            failure = lookUpText(QStringLiteral("please_retry_later"));
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        records.assignAll({});
        errorText.set(failure);
    }
    if (showLoading)
        loading.set(false);
    m_reloading = false;
}

BluePrintsOrderSummary BluePrintsOrderRecordController::summary(const QString& runtimeMode) const
{
    return summarize(records.items(), runtimeMode);
}

QString BluePrintsOrderRecordController::displayTitle() const
{
    if (!m_mount)
        return lookUpText(QStringLiteral("blueprint_order_records"));
    const QString name = m_mount->blueprintName().trimmed();
    const QString symbol = m_mount->symbol().trimmed();
    return (name.isEmpty() ? lookUpText(QStringLiteral("blueprint")) : name) + QStringLiteral(" · ")
        + (symbol.isEmpty() ? QStringLiteral("--") : symbol);
}

namespace {

// Rows without an exchange order id as they are, then one row per exchange order and symbol; merged rows are
// kept in `merged`, the others are pointers into `rows`.
std::vector<const JsonObject*> dedupeRows(const std::vector<Json>& rows, std::deque<JsonObject>& merged)
{
    std::vector<const JsonObject*> out;
    std::vector<QString> keys;
    QHash<QString, std::vector<const JsonObject*>> groups;
    for (const Json& v : rows) {
        if (!v.is_object())
            continue;
        const JsonObject& row = v.get_object();
        const QString exchangeId = memberText(row, "exchangeOrderId");
        if (exchangeId.isEmpty()) {
            out.push_back(&row);
            continue;
        }
        const QString key = memberText(row, "symbol").toUpper() + u'|' + exchangeId;
        auto it = groups.find(key);
        if (it == groups.end()) {
            keys.push_back(key);
            it = groups.insert(key, {});
        }
        it->push_back(&row);
    }
    for (const QString& key : keys) {
        const std::vector<const JsonObject*>& group = groups[key];
        if (group.size() == 1) {
            out.push_back(group.front());
            continue;
        }
        std::vector<JsonObject> copies;
        for (const JsonObject* r : group)
            copies.push_back(*r);
        merged.push_back(mergeDuplicateRawOrderRows(std::move(copies)));
        out.push_back(&merged.back());
    }
    return out;
}

} // namespace

std::vector<JsonObject> BluePrintsOrderRecordController::dedupeRawOrderRows(const std::vector<Json>& rows)
{
    std::deque<JsonObject> merged;
    std::vector<JsonObject> out;
    for (const JsonObject* r : dedupeRows(rows, merged))
        out.push_back(*r);
    return out;
}

std::vector<BluePrintsOrderTradeRecord> BluePrintsOrderRecordController::buildTradeRecords(const std::vector<Json>& rows)
{
    std::vector<LiveOrderRow> orders;
    std::deque<JsonObject> merged;
    // The payloads are read once and dropped together, in a buffer kept for the next reload.
    static thread_local std::vector<unsigned char> buffer(std::size_t(1) << 20);
    boost::json::storage_ptr arena =
        boost::json::make_shared_resource<boost::json::monotonic_resource>(buffer.data(), buffer.size());
    for (const JsonObject* raw : dedupeRows(rows, merged)) {
        LiveOrderRow row = toLiveOrderRow(*raw, arena);
        if (row.canAffectTradeRecord())
            orders.push_back(std::move(row));
    }
    // Earliest first; at one time openings before closes.
    std::vector<bool> closes(orders.size());
    std::vector<std::size_t> index(orders.size());
    for (std::size_t i = 0; i < orders.size(); ++i) {
        index[i] = i;
        closes[i] = orders[i].isCloseOrder();
    }
    std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
        if (orders[a].timeMs != orders[b].timeMs)
            return orders[a].timeMs < orders[b].timeMs;
        return !closes[a] && closes[b];
    });
    std::vector<BluePrintsOrderTradeRecord> sequence;
    std::map<QString, std::vector<std::size_t>> openIndexes;
    for (std::size_t i : index) {
        const LiveOrderRow& row = orders[i];
        // Paper and live runs of one mount never close each other's trades.
        const QString key = row.runtimeMode + u'|' + row.symbol;
        if (closes[i]) {
            applyCloseOrder(openIndexes, key, row, sequence);
            continue;
        }
        sequence.push_back(openRecordFromOrder(row));
        openIndexes[key].push_back(sequence.size() - 1);
    }
    std::vector<BluePrintsOrderTradeRecord> out;
    for (auto it = sequence.rbegin(); it != sequence.rend(); ++it)
        if (it->listed)
            out.push_back(*it);
    return out;
}

BluePrintsOrderSummary BluePrintsOrderRecordController::summarize(const std::vector<BluePrintsOrderTradeRecord>& records,
                                                                  const QString& runtimeMode)
{
    BluePrintsOrderSummary s;
    for (const BluePrintsOrderTradeRecord& r : records) {
        if (!runtimeMode.isEmpty() && r.runtimeMode != runtimeMode)
            continue;
        ++s.totalTrades;
        if (!r.isClosed())
            continue;
        ++s.closedTrades;
        s.totalProfit += r.profit;
        if (r.profit > 0)
            ++s.winningTrades;
    }
    s.winRate = s.closedTrades > 0 ? double(s.winningTrades) / s.closedTrades * 100 : 0;
    return s;
}

} // namespace morvi
