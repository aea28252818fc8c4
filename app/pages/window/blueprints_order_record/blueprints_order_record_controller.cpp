#include "pages/window/blueprints_order_record/blueprints_order_record_controller.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QPointer>
#include <QSet>

#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "common/i18n/translation.h"
#include "common/services/database_service.h"
#include "global/service_registry.h"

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

QString firstNonEmptyText(std::initializer_list<QString> values)
{
    for (const QString& v : values) {
        const QString t = v.trimmed();
        if (!t.isEmpty())
            return t;
    }
    return {};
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

JsonObject decodeJsonMap(const Json& v)
{
    if (v.is_object())
        return v.get_object();
    const QString t = textOf(v).trimmed();
    if (t.isEmpty())
        return {};
    std::optional<Json> parsed = parseJson(t.toStdString());
    if (parsed && parsed->is_object())
        return std::move(parsed->get_object());
    return {};
}

using KeySet = QSet<QString>;

QString plainKey(std::string_view key)
{
    QString k = QString::fromUtf8(key.data(), qsizetype(key.size()));
    k.remove(u'_');
    return k.toLower();
}

// The value of the first key of the set, a shallower level first; maps and lists down to depth 4.
const Json* findFirstValue(const Json& node, const KeySet& keys, int depth = 0)
{
    if (depth >= 5)
        return nullptr;
    if (node.is_object()) {
        const JsonObject& o = node.get_object();
        for (const auto& kv : o)
            if (keys.contains(plainKey(kv.key())))
                return &kv.value();
        for (const auto& kv : o)
            if (const Json* found = findFirstValue(kv.value(), keys, depth + 1))
                return found;
        return nullptr;
    }
    if (node.is_array()) {
        for (const Json& v : node.get_array())
            if (const Json* found = findFirstValue(v, keys, depth + 1))
                return found;
    }
    return nullptr;
}

double findFirstDouble(const Json& node, const KeySet& keys)
{
    const Json* v = findFirstValue(node, keys);
    return v ? toDouble(*v) : 0;
}

QString findFirstText(const Json& node, const KeySet& keys)
{
    const Json* v = findFirstValue(node, keys);
    return v ? textOf(*v).trimmed() : QString();
}

const KeySet kFillPriceKeys{"avgprice", "avgpx", "averageprice", "fillprice", "filledprice", "executedprice",
                            "fillpx", "avgfillprice"};
const KeySet kPriceKeys{"price", "px", "p"};
const KeySet kQuantityKeys{"quantity", "qty", "size", "sz", "q"};
// Cumulative filled quantity of an order.
const KeySet kFilledQuantityKeys{"executedqty", "executedquantity", "filledqty", "filledquantity", "fillqty", "cumqty",
                                 "cumexecqty", "accfillqty", "accfillsz", "filledsize", "dealsize"};
const KeySet kSymbolKeys{"symbol", "instid"};
const KeySet kSideKeys{"side", "s"};
const KeySet kOrderTypeKeys{"ordertype", "ordtype"};
const KeySet kStatusKeys{"status", "state"};
const KeySet kOpenAmountKeys{"quoteqty", "quotequantity", "quoteamount", "cumquote", "notional", "ordervalue",
                             "executedvalue", "amount"};
const KeySet kReduceOnlyKeys{"reduceonly"};
const KeySet kCloseAllKeys{"closeall"};
const KeySet kFeeKeys{"commission", "fee", "fees", "cumfee", "execfee", "fillfee", "tradefee", "cumexecfee"};
const KeySet kFeeAssetKeys{"commissionasset", "feeasset", "feeccy", "feecoin", "feecurrency"};
const KeySet kRuntimeModeKeys{"runtimemode"};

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
    qint64 timeMs = 0;
    JsonObject raw;

    bool isCloseOrder() const
    {
        if (orderType.toLower().contains(u"close"))
            return true;
        const Json whole(raw);
        return isTrueText(findFirstText(whole, kReduceOnlyKeys)) || isTrueText(findFirstText(whole, kCloseAllKeys));
    }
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

LiveOrderRow toLiveOrderRow(const JsonObject& row)
{
    LiveOrderRow r;
    r.raw = decodeJsonMap(member(row, "rawJson"));
    const Json whole(r.raw);
    r.symbol = firstNonEmptyText({memberText(row, "symbol"), findFirstText(whole, kSymbolKeys)}).toUpper();
    r.side = normalizeDirection(firstNonEmptyText({memberText(row, "side"), findFirstText(whole, kSideKeys)}));
    r.orderType = firstNonEmptyText({memberText(row, "orderType"), findFirstText(whole, kOrderTypeKeys)});
    r.status = firstNonEmptyText({memberText(row, "status"), findFirstText(whole, kStatusKeys)});
    r.runtimeMode =
        firstNonEmptyText({memberText(row, "runtimeMode"), findFirstText(whole, kRuntimeModeKeys)}).toLower();
    if (r.runtimeMode != u"paper")
        r.runtimeMode = QStringLiteral("live");
    const qint64 updated = toInt(member(row, "updatedAtMs"));
    r.timeMs = updated >= 1 ? updated : toInt(member(row, "createdAtMs"));
    // The price paid: the average fill price of the exchange before the price the order was sent with.
    r.price = firstPositiveDouble({findFirstDouble(whole, kFillPriceKeys), toDouble(member(row, "price")),
                                   findFirstDouble(whole, kPriceKeys)});
    // Only filled quantity trades: the exchange's cumulative fill when it names one, else the whole order
    // once its status says it filled; a new, accepted or pending order has filled nothing yet.
    if (const Json* filled = findFirstValue(whole, kFilledQuantityKeys))
        r.quantity = std::abs(toDouble(*filled));
    else if (isFullyFilledStatus(r.status))
        r.quantity =
            firstPositiveDouble({std::abs(toDouble(member(row, "quantity"))), findFirstDouble(whole, kQuantityKeys)});
    double fee = std::abs(findFirstDouble(whole, kFeeKeys));
    if (!std::isfinite(fee))
        fee = 0;
    // A fee charged in the base asset (a spot buy) is worth its quantity at the fill price.
    const QString feeAsset = findFirstText(whole, kFeeAssetKeys).toUpper();
    if (fee > 0 && !feeAsset.isEmpty() && r.symbol.startsWith(feeAsset) && r.symbol != feeAsset
        && !r.symbol.endsWith(feeAsset))
        fee *= r.price;
    r.fee = fee;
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
    // A quote amount of the raw payload is the order's, valid for the whole filled quantity only.
    const Json* v = findFirstValue(Json(row.raw), kOpenAmountKeys);
    const double amount = v ? toDouble(*v) : 0;
    if (std::isfinite(amount) && amount > kEps && std::abs(amount - quantity * row.price) <= 0.01 * quantity * row.price)
        return amount;
    return quantity * row.price;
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
    reload(true);
    QPointer<BluePrintsOrderRecordController> self(this);
    m_reloadTimer = Clock::periodic(kReloadMs, this, [self] {
        if (self)
            self->reload(false);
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

std::vector<JsonObject> BluePrintsOrderRecordController::dedupeRawOrderRows(const std::vector<Json>& rows)
{
    std::vector<JsonObject> out;
    std::vector<QString> keys;
    QHash<QString, std::vector<JsonObject>> groups;
    for (const Json& v : rows) {
        if (!v.is_object())
            continue;
        const JsonObject& row = v.get_object();
        const QString exchangeId = memberText(row, "exchangeOrderId");
        if (exchangeId.isEmpty()) {
            out.push_back(row);
            continue;
        }
        const QString key = memberText(row, "symbol").toUpper() + u'|' + exchangeId;
        auto it = groups.find(key);
        if (it == groups.end()) {
            keys.push_back(key);
            it = groups.insert(key, {});
        }
        it->push_back(row);
    }
    for (const QString& key : keys)
        out.push_back(mergeDuplicateRawOrderRows(std::move(groups[key])));
    return out;
}

std::vector<BluePrintsOrderTradeRecord> BluePrintsOrderRecordController::buildTradeRecords(const std::vector<Json>& rows)
{
    std::vector<LiveOrderRow> orders;
    for (const JsonObject& raw : dedupeRawOrderRows(rows)) {
        LiveOrderRow row = toLiveOrderRow(raw);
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
