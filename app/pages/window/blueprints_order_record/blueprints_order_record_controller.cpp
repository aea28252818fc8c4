/*
 * Turns the stored order rows of one mount into trades with their profit and keeps the list
 * current with a periodic reload. Batches from the database are parsed into the row cache as they
 * arrive; once all are there, duplicates of one exchange order are merged, the rows are sorted by
 * time, and closing orders are set against the trades opened before them. The cache carries parsed
 * rows from one reload to the next, and pairOrderRows ends each of its rounds with finish.
 * Payloads are parsed in a buffer that each thread reuses, so nothing that outlives a call may
 * refer to it.
 */
#include "pages/window/blueprints_order_record/blueprints_order_record_controller.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include <QPointer>
#include <QSet>

#include <boost/json/monotonic_resource.hpp>

#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "common/i18n/translation.h"
#include "common/services/database_service.h"
#include "global/service_registry.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_rules.h"
#include "pages/window/blueprints_order_record/order_payload_values.h"
#include "pages/window/chart_window/detached_task.h"

namespace morvi {

namespace {

// Quantities, prices and amounts up to this count as zero, which keeps the rounding rest of a
// subtraction from passing for an open position.
constexpr double kEps = 1e-7;

// Null gives an empty text, and arrays and objects give their JSON.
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
    // 17 significant digits are enough for a double to be read back as the same value.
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
    // std::from_chars accepts a leading minus but no plus, so a single plus is taken off first.
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty() || t.front() == '+')
        return std::nullopt;
    double d = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    // An overflow counts as an error, and text left over after the number refuses the whole:
    // "12abc" gives none, not 12. The words "inf" and "nan" do parse, which is why the callers
    // test for a finite value.
    if (ec != std::errc() || end != t.data() + t.size())
        return std::nullopt;
    return d;
}

// Missing, null and unreadable values read as 0, so a caller cannot tell them from a real zero.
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
    // Bools, arrays and objects come this far; their text is no number, so they give 0.
    bool ok = false;
    const double d = textOf(v).trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0;
}

// A double is cut toward zero, 12.9 to 12, while a text has to be a whole integer: "12.9" in
// quotes gives 0.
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

// The values come in order of preference. NaN, infinity, negatives and anything up to kEps are
// passed over, and 0 means that none was usable.
double firstPositiveDouble(std::initializer_list<double> values)
{
    for (double v : values)
        if (std::isfinite(v) && v > kEps)
            return v;
    return 0;
}

// Compared without regard to case in place: a reload reads every row's side.
QString normalizeDirection(const QString& text)
{
    const QStringView s = QStringView(text).trimmed();
    if (s.compare(u"LONG", Qt::CaseInsensitive) == 0)
        return QStringLiteral("BUY");
    if (s.compare(u"SHORT", Qt::CaseInsensitive) == 0)
        return QStringLiteral("SELL");
    // BUY or SELL may stand anywhere in the text, so "open_buy" reads as BUY, whereas LONG and
    // SHORT above must be the whole text.
    if (s.contains(u"BUY", Qt::CaseInsensitive))
        return QStringLiteral("BUY");
    if (s.contains(u"SELL", Qt::CaseInsensitive))
        return QStringLiteral("SELL");
    // Other text is kept in upper case. A trade opened with it can still be closed, but
    // applyCloseOrder works out a profit for BUY and SELL alone and leaves it at 0.
    return s.toString().toUpper();
}

// A missing key gives a shared null, so the readers above need no pointer test. The reference is
// good as long as the object is.
const Json& member(const JsonObject& o, std::string_view key)
{
    static const Json null;
    const Json* v = o.if_contains(key);
    return v ? *v : null;
}

// The number and the text of a payload's value as they are of its JSON; 0 and empty where there is none.
double numberOf(const OrderPayloadValue& v)
{
    // A string value is read from `string`, the other kinds from `json`, which may be null.
    if (v.isString) {
        const std::optional<double> d = parseNumberText(v.string);
        return d && std::isfinite(*d) ? *d : 0;
    }
    return v.json ? toDouble(*v.json) : 0;
}

QString textOf(const OrderPayloadValue& v)
{
    if (v.isString)
        return QString::fromUtf8(v.string.data(), qsizetype(v.string.size()));
    return v.json ? textOf(*v.json) : QString();
}

QString trimmedTextOf(const OrderPayloadValue& v)
{
    return textOf(v).trimmed();
}

// True for a JSON true, for the text "true" in whatever case, and for 1 as a number or a text; an
// absent value is false.
bool isTrueValue(const OrderPayloadValue& v)
{
    if (!v)
        return false;
    if (v.json && v.json->is_bool())
        return v.json->get_bool();
    const QString t = textOf(v);
    const QStringView s = QStringView(t).trimmed();
    return s.compare(u"true", Qt::CaseInsensitive) == 0 || s == u"1";
}

// A status after which nothing of the order is left to fill.
bool isFullyFilledStatus(const QString& s)
{
    // PARTIALLY_FILLED and UNFILLED contain FILLED as well, so they have to be ruled out before
    // the test below.
    if (s.contains(u"PARTIAL", Qt::CaseInsensitive) || s.contains(u"UNFILLED", Qt::CaseInsensitive))
        return false;
    return s.contains(u"FILLED", Qt::CaseInsensitive) || s.compare(u"DONE", Qt::CaseInsensitive) == 0
        || s.endsWith(u"_DONE", Qt::CaseInsensitive);
}

// What an order type says of the order.
struct OrderTypeText
{
    // Must stay the first member: members are initialised in the order of declaration, and the
    // flags are worked out from `text` because the parameter has been moved from by then.
    QString text;
    bool closes = false;
    bool cancels = false;

    explicit OrderTypeText(QString t)
        : text(std::move(t))
        , closes(text.contains(u"close", Qt::CaseInsensitive))
        , cancels(text.contains(u"cancel", Qt::CaseInsensitive))
    {
    }
};

// What a status says of the order.
struct StatusText
{
    // First for the same reason as in OrderTypeText: both flags read it while they are
    // initialised.
    QString text;
    bool fullyFilled = false;
    // Rejected or skipped: nothing of it traded.
    bool refused = false;

    explicit StatusText(QString t)
        : text(std::move(t))
        , fullyFilled(isFullyFilledStatus(text))
        , refused(text.contains(u"REJECTED", Qt::CaseInsensitive) || text.contains(u"SKIPPED", Qt::CaseInsensitive))
    {
    }
};

// An order row read into typed values, with the flags that steer the pairing. It owns its texts
// and refers to nothing in the payload, so the cache may keep it after the buffer has been used
// again.
struct LiveOrderRow
{
    QString symbol;
    QString side;
    QString orderType;
    QString status;
    // Either "paper" or "live".
    QString runtimeMode;
    // What of the order was filled; 0 while nothing is known to be.
    double quantity = 0;
    double price = 0;
    // The quote amount the payload names, 0 when none.
    double quoteAmount = 0;
    bool reduceOnly = false;
    qint64 timeMs = 0;
    // A closing order, and one that pairs into a trade at all.
    bool closes = false;
    bool affects = false;
};

bool isBlank(const QByteArray& b)
{
    for (char c : b)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}

// What the last few different texts of one column read to: the rows of a mount repeat a few symbols, sides,
// types, statuses and modes.
template <class T>
class ColumnMemo
{
public:
    // Compares byte for byte, so "buy" and "BUY" take an entry each. The pointer holds only until
    // the next add, which may move or erase entries.
    const T* find(const QByteArray& column) const
    {
        for (const auto& [text, value] : m_entries)
            if (text == column)
                return &value;
        return nullptr;
    }
    const T& add(const QByteArray& column, T value)
    {
        // The oldest entry makes way, however often it was used; with 8 at most, the linear search
        // in find stays short.
        if (m_entries.size() >= kSize)
            m_entries.erase(m_entries.begin());
        return m_entries.emplace_back(column, std::move(value)).second;
    }

private:
    static constexpr std::size_t kSize = 8;
    std::vector<std::pair<QByteArray, T>> m_entries;
};

// The column memos of one pairing.
struct ColumnTexts
{
    ColumnMemo<QString> symbol;
    ColumnMemo<QString> side;
    ColumnMemo<OrderTypeText> orderType;
    ColumnMemo<StatusText> status;
    ColumnMemo<QString> runtimeMode;
};

// The row's own text, else the payload's, made into a T; what a column made is kept for the rows after it.
template <class T, class Make>
T rowOrPayload(const QByteArray& column, ColumnMemo<T>& memo, const OrderPayloadValues& found, OrderPayloadKey key,
               Make make)
{
    // Copied out, as a later add could leave the pointer dangling.
    if (const T* known = memo.find(column))
        return *known;
    QString t = QString::fromUtf8(column).trimmed();
    // A payload's text is not kept in the memo: the key would be the blank column, and the next
    // row with a blank column may have another payload.
    if (t.isEmpty())
        return make(trimmedTextOf(found[key]));
    return memo.add(column, make(std::move(t)));
}

// Reads the payload once, lets the columns go before it, and works out whether the order opens,
// closes or is left out of the pairing.
LiveOrderRow toLiveOrderRow(const BlueprintLiveOrderRow& row, boost::json::storage_ptr arena, ColumnTexts& texts)
{
    LiveOrderRow r;
    const OrderPayloadValues found(std::string_view(row.rawJson.constData(), std::size_t(row.rawJson.size())),
                                   std::move(arena));
    r.symbol = rowOrPayload(row.symbol, texts.symbol, found, kPayloadSymbol, [](const QString& t) { return t.toUpper(); });
    r.side = rowOrPayload(row.side, texts.side, found, kPayloadSide, normalizeDirection);
    const OrderTypeText orderType = rowOrPayload(row.orderType, texts.orderType, found, kPayloadOrderType,
                                                 [](QString t) { return OrderTypeText(std::move(t)); });
    const StatusText status = rowOrPayload(row.status, texts.status, found, kPayloadStatus,
                                           [](QString t) { return StatusText(std::move(t)); });
    r.orderType = orderType.text;
    r.status = status.text;
    // The mode has no payload value to fall back on; a blank or unknown column counts as live.
    r.runtimeMode = [&] {
        if (const QString* known = texts.runtimeMode.find(row.runtimeMode))
            return *known;
        const bool paper = QString::fromUtf8(row.runtimeMode).trimmed().compare(u"paper", Qt::CaseInsensitive) == 0;
        return texts.runtimeMode.add(row.runtimeMode, paper ? QStringLiteral("paper") : QStringLiteral("live"));
    }();
    // The update time places the order in the sequence; without one the creation time does.
    r.timeMs = row.updatedAtMs >= 1 ? row.updatedAtMs : row.createdAtMs;
    // The stored price, else the payload's.
    r.price = firstPositiveDouble({row.price, numberOf(found[kPayloadPrice])});
    // Only filled quantity trades: the exchange's cumulative fill when it names one, else the order's
    // quantity once its status says it filled; a new, accepted or pending order has filled nothing yet.
    if (const OrderPayloadValue& filled = found[kPayloadFilledQuantity])
        r.quantity = std::abs(numberOf(filled));
    else if (status.fullyFilled)
        r.quantity = firstPositiveDouble({std::abs(row.quantity), numberOf(found[kPayloadQuantity])});
    r.quoteAmount = numberOf(found[kPayloadOpenAmount]);
    // An order that closes the whole position can only reduce it, so the close-all flag counts as
    // reduce-only.
    r.reduceOnly = isTrueValue(found[kPayloadReduceOnly]) || isTrueValue(found[kPayloadCloseAll]);
    r.closes = r.reduceOnly || orderType.closes;
    // A cancelled or removed order counts with what it filled before it went (quantity is the filled part); a
    // cancel row itself does not.
    r.affects = !status.refused && !orderType.cancels && !r.symbol.isEmpty() && !r.side.isEmpty()
        && std::abs(r.quantity) > kEps && r.price > kEps;
    return r;
}

// Ranks the rows of one exchange order by how much they tell. Each filled text gives 1, a quantity
// and a price 4 each, a filled status 2 and a closing type 3, so a complete closing row gets 5 + 8
// + 2 + 3 = 18, while four texts and a price without those extras get 8.
int rawOrderRowScore(const BlueprintLiveOrderRow& row)
{
    int score = 0;
    for (const QByteArray* t : {&row.symbol, &row.side, &row.orderType, &row.status, &row.rawJson})
        if (!isBlank(*t))
            ++score;
    if (row.quantity > 0)
        score += 4;
    if (row.price > 0)
        score += 4;
    // A partial fill earns these points too, unlike in isFullyFilledStatus: here the status only
    // ranks rows and does not decide what has traded.
    const QByteArray status = row.status.toUpper();
    if (status.contains("FILLED") || status.contains("DONE"))
        score += 2;
    if (row.orderType.toLower().contains("close"))
        score += 3;
    return score;
}

// Folds the rows of one exchange order into one, field by field: the best scored row is the base,
// and what it lacks comes from the next best. The group must not be empty.
BlueprintLiveOrderRow mergeDuplicateRawOrderRows(std::vector<const BlueprintLiveOrderRow*> group)
{
    if (group.size() == 1)
        return *group.front();
    std::vector<std::pair<int, const BlueprintLiveOrderRow*>> scored;
    for (const BlueprintLiveOrderRow* r : group)
        scored.emplace_back(rawOrderRowScore(*r), r);
    // Equal scores go by the later update. The sort is stable, so full ties keep their input order
    // and the same rows merge to the same result at each reload.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first > b.first;
        return a.second->updatedAtMs > b.second->updatedAtMs;
    });
    for (std::size_t i = 0; i < scored.size(); ++i)
        group[i] = scored[i].second;
    // Fields not handled below, rowId among them, stay those of the best row.
    BlueprintLiveOrderRow out = *group.front();
    // The first text of the rows in that order.
    for (QByteArray BlueprintLiveOrderRow::*k :
         {&BlueprintLiveOrderRow::exchangeOrderId, &BlueprintLiveOrderRow::runtimeMode, &BlueprintLiveOrderRow::symbol,
          &BlueprintLiveOrderRow::side, &BlueprintLiveOrderRow::status, &BlueprintLiveOrderRow::rawJson}) {
        QByteArray value;
        for (const BlueprintLiveOrderRow* r : group) {
            value = (r->*k).trimmed();
            if (!value.isEmpty())
                break;
        }
        out.*k = value;
    }
    // A closing type of any of them before another type.
    QByteArray orderType;
    // A lower scored row may be the only one that says the order closes. Losing that word would
    // turn the close into a new trade.
    for (const BlueprintLiveOrderRow* r : group) {
        const QByteArray t = r->orderType.trimmed();
        if (!t.isEmpty() && t.toLower().contains("close")) {
            orderType = t;
            break;
        }
    }
    if (orderType.isEmpty())
        for (const BlueprintLiveOrderRow* r : group) {
            orderType = r->orderType.trimmed();
            if (!orderType.isEmpty())
                break;
        }
    out.orderType = orderType;
    // Quantity and price are looked for separately and may come from different rows.
    for (double BlueprintLiveOrderRow::*k : {&BlueprintLiveOrderRow::quantity, &BlueprintLiveOrderRow::price}) {
        double value = 0;
        for (const BlueprintLiveOrderRow* r : group) {
            const double d = r->*k;
            if (std::isfinite(d) && d > kEps) {
                value = d;
                break;
            }
        }
        out.*k = value;
    }
    // The earliest creation and the latest update, where 0 means none found yet and times of 0 or
    // less are passed over: creations of 500, 300 and 0 give 300. Without any usable time the best
    // row's own value stays.
    qint64 created = 0, updated = 0;
    for (const BlueprintLiveOrderRow* r : group) {
        if (r->createdAtMs > 0 && (created == 0 || r->createdAtMs < created))
            created = r->createdAtMs;
        if (r->updatedAtMs > 0 && r->updatedAtMs > updated)
            updated = r->updatedAtMs;
    }
    if (created > 0)
        out.createdAtMs = created;
    if (updated > 0)
        out.updatedAtMs = updated;
    return out;
}

// The columns a row is read from, compared and hashed whole: a row read again unchanged is read the same.
struct CachedRowKey
{
    // Held by value, because the key has to outlive the vector the row was read into.
    BlueprintLiveOrderRow row;
};

// Looked up by the row itself, with no copy of it.
struct CachedRowEqual
{
    using is_transparent = void;
    // Together with is_transparent here and in the hash, these overloads let the map's find take a
    // bare row in place of a key.
    static const BlueprintLiveOrderRow& rowOf(const CachedRowKey& k) { return k.row; }
    static const BlueprintLiveOrderRow& rowOf(const BlueprintLiveOrderRow& r) { return r; }
    template <class A, class B>
    bool operator()(const A& x, const B& y) const
    {
        const BlueprintLiveOrderRow& a = rowOf(x);
        const BlueprintLiveOrderRow& b = rowOf(y);
        // The exchange order id is left out because toLiveOrderRow does not read it. A column that
        // it begins to read must be added here, or a changed row would be served its old reading.
        return a.rowId == b.rowId && a.updatedAtMs == b.updatedAtMs && a.createdAtMs == b.createdAtMs
            && a.quantity == b.quantity && a.price == b.price && a.symbol == b.symbol && a.side == b.side
            && a.orderType == b.orderType && a.status == b.status && a.runtimeMode == b.runtimeMode
            && a.rawJson == b.rawJson;
    }
};

// A stored row is told apart by its row number and update time (rows of another source by their payload too);
// equal keys still compare every column.
struct CachedRowHash
{
    using is_transparent = void;
    // Both overloads have to give one hash for the same row, or a lookup by row would miss its
    // stored key.
    std::size_t operator()(const CachedRowKey& k) const { return (*this)(k.row); }
    std::size_t operator()(const BlueprintLiveOrderRow& r) const
    {
        // Two numbers suffice for a stored row and spare hashing its whole payload at each lookup.
        if (r.rowId != 0)
            return qHashMulti(0, r.rowId, r.updatedAtMs);
        return qHashMulti(0, r.rawJson, r.symbol, r.side, r.orderType, r.status, r.runtimeMode, r.quantity, r.price,
                          r.createdAtMs, r.updatedAtMs);
    }
};

} // namespace

namespace {

// The payloads of one pairing are read once and dropped together, in a buffer kept for the next.
std::vector<unsigned char>& payloadBuffer()
{
    // 1 MiB per thread, made on first use; a monotonic_resource over it goes on to the heap when
    // it is full. Each resource starts at the buffer's beginning, so two must not be in use on one
    // thread at the same time.
    static thread_local std::vector<unsigned char> buffer(std::size_t(1) << 20);
    return buffer;
}

} // namespace

// Two generations of parsed rows. A row asked for goes into `current`, taken over from `previous`
// or newly parsed, and finish drops those nobody asked for since the finish before. The cache thus
// follows the rows of the latest reloads and does not grow with the history.
struct BluePrintsOrderRowCache::Data
{
    using Map = std::unordered_map<CachedRowKey, LiveOrderRow, CachedRowHash, CachedRowEqual>;
    // The rows of the last call, and those of this one.
    Map previous;
    Map current;
    // The last call's rows and what they paired into.
    std::vector<BlueprintLiveOrderRow> lastRows;
    // Unset until a first pairing, which tells "nothing paired yet" from a pairing that gave no
    // trades.
    std::optional<std::vector<BluePrintsOrderTradeRecord>> lastRecords;

    // The map does not move its nodes on insert, extract or swap, so the reference stays good
    // until a finish drops the row.
    const LiveOrderRow& read(const BlueprintLiveOrderRow& row, const boost::json::storage_ptr& arena,
                             ColumnTexts& texts)
    {
        if (auto it = current.find(row); it != current.end())
            return it->second;
        if (auto it = previous.find(row); it != previous.end()) {
            // Moving the whole node spares both a second parse and a copy of the row.
            auto node = previous.extract(it);
            return current.insert(std::move(node)).position->second;
        }
        LiveOrderRow parsed = toLiveOrderRow(row, arena, texts);
        return current.emplace(CachedRowKey{row}, std::move(parsed)).first->second;
    }
    void finish()
    {
        // The swap leaves the nodes in place, so the pointers pairOrderRows holds are still good
        // afterwards. What is cleared are the leftovers of the older generation.
        previous.swap(current);
        current.clear();
    }
};

BluePrintsOrderRowCache::BluePrintsOrderRowCache()
    : d(std::make_unique<Data>())
{
}

// Defined where Data is complete, as the unique_ptr needs that to delete it.
BluePrintsOrderRowCache::~BluePrintsOrderRowCache() = default;

// Parses a batch into `current` without calling finish, so the batches of one reload gather there
// until the pairing. Calling finish between batches would drop rows of the last reload before
// their batch came.
void BluePrintsOrderRowCache::readAhead(const std::vector<BlueprintLiveOrderRow>& rows)
{
    std::vector<unsigned char>& buffer = payloadBuffer();
    boost::json::monotonic_resource resource(buffer.data(), buffer.size());
    // Made from a plain pointer, it does not own the resource, which therefore has to outlive
    // everything parsed with it.
    const boost::json::storage_ptr arena(&resource);
    ColumnTexts texts;
    for (const BlueprintLiveOrderRow& row : rows)
        d->read(row, arena, texts);
}

namespace {

double resolveOpenAmount(const LiveOrderRow& row, double quantity)
{
    // A quote amount of the payload is the order's, taken only where it matches the filled quantity.
    const double amount = row.quoteAmount;
    // For 2 filled at 100 the value is 200: a payload amount of 201 lies within 1 percent and is
    // taken, while 250, as for an order filled only in part, gives way to 200.
    const double value = quantity * row.price;
    if (std::isfinite(amount) && amount > kEps && std::abs(amount - value) <= 0.01 * value)
        return amount;
    return value;
}

// A new trade from an opening order. The close fields keep their defaults until copyWithClose
// fills them.
BluePrintsOrderTradeRecord openRecordFromOrder(const LiveOrderRow& row)
{
    BluePrintsOrderTradeRecord r;
    r.symbol = row.symbol;
    // Read as a direction already.
    r.direction = row.side;
    r.runtimeMode = row.runtimeMode;
    r.openTimeMs = row.timeMs;
    r.quantity = std::abs(row.quantity);
    r.openAmount = resolveOpenAmount(row, r.quantity);
    r.openPrice = row.price;
    r.status = row.status;
    // Listed from the start; a partial close takes the open rest off the list in
    // copyWithOpenRemainder.
    r.listed = true;
    return r;
}

// Trades of the opposite side come first, then the others, each part in the order of opening, so
// closes work first in, first out. A SELL close uses up the open BUY trades before it touches
// others; a close whose side is neither BUY nor SELL takes them all in order.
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

// Open trades by runtime mode and symbol.
using OpenIndexes = std::map<std::pair<QString, QString>, std::vector<std::size_t>>;

// Spreads one closing order over the open trades of its mode and symbol. A close of 5 against
// trades of 2 and 4 closes the first whole and splits the second into a closed record of 3 and an
// open rest of 1. Quantity beyond what is open is dropped, as is a close with nothing open.
void applyCloseOrder(OpenIndexes& openIndexes, const std::pair<QString, QString>& key,
                     const LiveOrderRow& row, std::vector<BluePrintsOrderTradeRecord>& sequence)
{
    auto it = openIndexes.find(key);
    if (it == openIndexes.end() || it->second.empty())
        return;
    const std::vector<std::size_t> order = prioritizeOpenIndexesForClose(row.side, it->second, sequence);
    const double closeQuantity = std::abs(row.quantity);
    double remaining = closeQuantity;
    std::vector<std::size_t> drop;
    for (std::size_t pos : order) {
        if (remaining <= kEps)
            break;
        // A copy and not a reference, because the push_back below may move the vector's storage.
        const BluePrintsOrderTradeRecord before = sequence[pos];
        const double open = std::abs(before.quantity);
        const double closed = remaining < open ? remaining : open;
        double profit = 0;
        // A BUY of 2 opened at 100 and closed at 110 earns 20; a SELL with the same prices loses
        // 20.
        if (before.openPrice > 0 && row.price > 0 && closed > 0) {
            if (before.direction == u"BUY")
                profit = (row.price - before.openPrice) * closed;
            else if (before.direction == u"SELL")
                profit = (before.openPrice - row.price) * closed;
        }
        const BluePrintsOrderTradeRecord closedRecord = before.copyWithClose(row.timeMs, row.status, row.price, closed, profit);
        // The tolerance lets a close that falls short only by rounding count as whole, where it
        // would otherwise leave a tiny open rest.
        if (closed >= open - kEps) {
            sequence[pos] = closedRecord;
            drop.push_back(pos);
        } else {
            // The closed part goes to the end and the rest keeps its old slot, so the index in the
            // open list still points to what is open.
            sequence.push_back(closedRecord);
            sequence[pos] = before.copyWithOpenRemainder(open - closed);
        }
        remaining -= closed;
    }
    // Closed trades leave the open list, so later closes do not meet them again.
    std::erase_if(it->second, [&](std::size_t pos) { return std::find(drop.begin(), drop.end(), pos) != drop.end() || sequence[pos].isClosed(); });
}

} // namespace

// The trade as closed for the given quantity, or for all of it when that is 0 or less. The open
// amount is split in proportion and the rate is the profit in percent of that share: of 10 opened
// for 1000, closing 4 with a profit of 20 gives an amount of 400 and a rate of 5.
BluePrintsOrderTradeRecord BluePrintsOrderTradeRecord::copyWithClose(qint64 closeTime, const QString& closeStatus,
                                                                     double price, double closedQuantity,
                                                                     double profit) const
{
    const double q = std::abs(quantity);
    const double newQuantity = closedQuantity > 0 ? std::min(q, std::abs(closedQuantity)) : q;
    // Without an open amount, the price times the quantity stands in for it.
    const double base = std::abs(openAmount) > kEps ? std::abs(openAmount) : openPrice * q;
    const double newAmount = q > kEps ? base * newQuantity / q : base;
    BluePrintsOrderTradeRecord r = *this;
    r.closeTimeMs = closeTime;
    r.closePrice = price;
    r.status = closeStatus;
    r.profit = profit;
    r.quantity = newQuantity;
    r.openAmount = newAmount;
    r.profitRate = newAmount > kEps ? profit / newAmount * 100 : 0;
    r.listed = true;
    return r;
}

// What stays open after a partial close, with the amount scaled to the quantity: 6 left of 10
// opened for 1000 keep 600, which makes up the whole with the 400 of the closed part.
BluePrintsOrderTradeRecord BluePrintsOrderTradeRecord::copyWithOpenRemainder(double remainingQuantity) const
{
    const double q = std::abs(quantity);
    const double rest = std::min(q, std::abs(remainingQuantity));
    const double ratio = q > kEps ? rest / q : 1;
    BluePrintsOrderTradeRecord r = *this;
    r.openAmount = openAmount * ratio;
    r.quantity = rest;
    r.closeTimeMs = 0;
    r.closePrice = 0;
    r.profit = 0;
    r.profitRate = 0;
    // The rest is not shown beside its closed part. copyWithClose lists it again when it is closed
    // in turn; if that does not happen, pairOrderRows removes it from the result.
    r.listed = false;
    return r;
}

BluePrintsOrderRecordController::BluePrintsOrderRecordController(QString mountId)
    : m_mountId(mountId.trimmed())
{
}

BluePrintsOrderRecordController::~BluePrintsOrderRecordController() = default;

// Only the first load shows the loading state; the timer's reloads run quietly behind the list.
void BluePrintsOrderRecordController::onReady()
{
    runDetached(reload(true));
    // Becomes null when the controller is deleted, so a late tick does nothing.
    QPointer<BluePrintsOrderRecordController> self(this);
    m_reloadTimer = Clock::periodic(kReloadMs, this, [self] {
        if (self)
            runDetached(self->reload(false));
    });
}

// Stops further ticks. A reload already under way goes on and looks at its own `self` before it
// touches the controller.
void BluePrintsOrderRecordController::onClose()
{
    m_reloadTimer.cancel();
}

// Gives a copy of the mount, so the title does not depend on the service's list staying as it is.
std::optional<BlueprintTradeMount> BluePrintsOrderRecordController::resolveMount() const
{
    // The mounts are the editor controller's: without it there is none to name.
    if (!trade_mount::editorControllerRegistered())
        return std::nullopt;
    ServiceRegistry& registry = ServiceRegistry::instance();
    if (!registry.isRegistered<BlueprintTradeMountService>())
        return std::nullopt;
    for (const BlueprintTradeMount& m : registry.find<BlueprintTradeMountService>().mounts)
        if (m.id() == m_mountId)
            return m;
    return std::nullopt;
}

// One reload runs at a time: a tick that comes meanwhile is dropped, not queued. The controller
// may be deleted while the rows are read, so `self` is tested after the wait before any member is
// used.
QCoro::Task<void> BluePrintsOrderRecordController::reload(bool showLoading)
{
    if (m_mountId.isEmpty() || m_reloading)
        co_return;
    QPointer<BluePrintsOrderRecordController> self(this);
    // Set before the coroutine can suspend. Each way out with the controller still alive has to
    // clear it again, or no later reload would start.
    m_reloading = true;
    if (showLoading)
        loading.set(true);
    errorText.set(QString());
    QString failure;
    try {
        m_mount = resolveMount();
        auto* db = tryFind<DatabaseService>();
        if (!db) {
            // A missing database is not an exception: the list is emptied, the error set, and the
            // code after the try block still resets the loading state.
            records.assignAll({});
            errorText.set(lookUpText(QStringLiteral("blueprint_order_records_database_unavailable")));
        } else {
            const QString mountId = m_mountId;
            // The newest rows, every reload; the row cache reads them as the worker hands them over.
            auto read = std::make_shared<std::vector<BlueprintLiveOrderRow>>();
            read->reserve(std::size_t(kRowLimit));
            // The handler shares ownership of `read`, so the vector lives as long as the handler
            // does; the row cache belongs to the controller and is touched only while `self` is
            // set.
            std::function<void(std::vector<BlueprintLiveOrderRow>)> onRows =
                [self, read](std::vector<BlueprintLiveOrderRow> batch) {
                    if (self)
                        self->m_rowCache.readAhead(batch);
                    // Moved only after readAhead has gone through the batch, since moving empties
                    // its rows.
                    read->insert(read->end(), std::make_move_iterator(batch.begin()),
                                 std::make_move_iterator(batch.end()));
                };
            QCoro::Task<void> reading = db->readBlueprintLiveOrderRows(kRowLimit, mountId, std::numeric_limits<qint64>::min(),
                                                                       std::move(onRows));
            co_await std::move(reading);
            if (!self)
                co_return;
            // The rows equal those read ahead, so their payloads are found in the cache and not
            // parsed again.
            records.assignAll(buildTradeRecords(*read, &m_rowCache));
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        // An empty `failure` means success below, so an exception without a message needs a text
        // of its own.
        if (failure.trimmed().isEmpty())
            failure = lookUpText(QStringLiteral("please_retry_later"));
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        // Trades of an earlier reload are not left standing beside the error.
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

// Uses the mount as the last reload found it, so before the first one, or when the mount is gone,
// the general title is shown.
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

// One exchange order of one symbol, as views of a row's texts.
struct ExchangeOrderKey
{
    // The views point into the rows or into `normalized` of dedupeRows, so both must outlive the
    // hash that holds the key.
    QByteArrayView symbol;
    QByteArrayView exchangeId;
    bool operator==(const ExchangeOrderKey&) const = default;
};

// QHash finds this by argument-dependent lookup, so it has to stay in the namespace of the key.
size_t qHash(const ExchangeOrderKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.symbol, k.exchangeId);
}

// Rows without an exchange order id as they are, then one row per exchange order and symbol; merged rows are
// kept in `merged`, the others are pointers into `rows`.
std::vector<const BlueprintLiveOrderRow*> dedupeRows(const std::vector<BlueprintLiveOrderRow>& rows,
                                                    std::deque<BlueprintLiveOrderRow>& merged)
{
    std::vector<const BlueprintLiveOrderRow*> out;
    out.reserve(rows.size());
    // The groups in the order of their first row; a group's rows in theirs, linked through `next`.
    std::vector<int> first, last, size;
    // -1 ends a chain. When rows 0, 2 and 5 are one order, first is 0, next[0] is 2, next[2] is 5,
    // last is 5 and size is 3; this spares a vector for each group.
    std::vector<int> next(rows.size(), -1);
    // Symbols written otherwise than trimmed in upper case, made so (stored symbols are).
    std::deque<QByteArray> normalized;
    QHash<ExchangeOrderKey, int> groupOf;
    groupOf.reserve(qsizetype(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const BlueprintLiveOrderRow& row = rows[i];
        const QByteArrayView exchangeId = QByteArrayView(row.exchangeOrderId).trimmed();
        if (exchangeId.isEmpty()) {
            // Without an id nothing shows that two rows are one order, so they are not merged.
            // They come out ahead of the groups, and the pairing sorts by time afterwards.
            out.push_back(&row);
            continue;
        }
        const bool plain = std::none_of(row.symbol.begin(), row.symbol.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || c == ' ' || c == '\t' || c == '\r' || c == '\n';
        });
        // Growing at the end leaves a deque's elements in place, so the views of earlier keys stay
        // good; in a vector they could dangle.
        const QByteArrayView symbol = plain ? QByteArrayView(row.symbol)
                                            : QByteArrayView(normalized.emplace_back(row.symbol.trimmed().toUpper()));
        const ExchangeOrderKey key{symbol, exchangeId};
        const auto it = groupOf.constFind(key);
        if (it == groupOf.constEnd()) {
            groupOf.insert(key, int(first.size()));
            first.push_back(int(i));
            last.push_back(int(i));
            size.push_back(1);
            continue;
        }
        const int g = *it;
        // Hangs the row onto the end of its group, which keeps the group in input order for the
        // stable sort of the merge.
        next[std::size_t(last[std::size_t(g)])] = int(i);
        last[std::size_t(g)] = int(i);
        ++size[std::size_t(g)];
    }
    for (std::size_t g = 0; g < first.size(); ++g) {
        if (size[g] == 1) {
            out.push_back(&rows[std::size_t(first[g])]);
            continue;
        }
        std::vector<const BlueprintLiveOrderRow*> group;
        group.reserve(std::size_t(size[g]));
        for (int i = first[g]; i >= 0; i = next[std::size_t(i)])
            group.push_back(&rows[std::size_t(i)]);
        merged.push_back(mergeDuplicateRawOrderRows(std::move(group)));
        // The pointer stays good as `merged` grows, again because it is a deque, but it lasts no
        // longer than the caller's `merged`.
        out.push_back(&merged.back());
    }
    return out;
}

} // namespace

// Entries that are not objects are skipped, and missing members become empty texts or 0, so the
// result may be shorter than the input but has no half-read rows.
std::vector<BlueprintLiveOrderRow> BluePrintsOrderRecordController::orderRowsFromJson(const std::vector<Json>& rows)
{
    std::vector<BlueprintLiveOrderRow> out;
    for (const Json& v : rows) {
        if (!v.is_object())
            continue;
        const JsonObject& o = v.get_object();
        BlueprintLiveOrderRow& r = out.emplace_back();
        r.exchangeOrderId = textOf(member(o, "exchangeOrderId")).toUtf8();
        r.runtimeMode = textOf(member(o, "runtimeMode")).toUtf8();
        r.symbol = textOf(member(o, "symbol")).toUtf8();
        r.side = textOf(member(o, "side")).toUtf8();
        r.orderType = textOf(member(o, "orderType")).toUtf8();
        r.status = textOf(member(o, "status")).toUtf8();
        const Json& raw = member(o, "rawJson");
        // The row keeps its payload as text, so an object is written back to JSON, while a payload
        // that came as a string is taken as it is.
        r.rawJson = raw.is_object() ? QByteArray::fromStdString(writeJson(raw)) : textOf(raw).toUtf8();
        r.quantity = toDouble(member(o, "quantity"));
        r.price = toDouble(member(o, "price"));
        r.createdAtMs = toInt(member(o, "createdAtMs"));
        r.updatedAtMs = toInt(member(o, "updatedAtMs"));
    }
    return out;
}

// Copies the rows out, because the merged ones belong to the local `merged` and go with it.
std::vector<BlueprintLiveOrderRow> BluePrintsOrderRecordController::dedupeOrderRows(
    const std::vector<BlueprintLiveOrderRow>& rows)
{
    std::deque<BlueprintLiveOrderRow> merged;
    std::vector<BlueprintLiveOrderRow> out;
    for (const BlueprintLiveOrderRow* r : dedupeRows(rows, merged))
        out.push_back(*r);
    return out;
}

std::vector<BluePrintsOrderTradeRecord> BluePrintsOrderRecordController::buildTradeRecords(const std::vector<Json>& rows)
{
    return buildTradeRecords(orderRowsFromJson(rows));
}

namespace {

// Merges duplicates, reads and sorts the rows, then goes through them once. An opening adds a
// trade and a close can only reach trades already added, so the sort has to come before the loop.
std::vector<BluePrintsOrderTradeRecord> pairOrderRows(const std::vector<BlueprintLiveOrderRow>& rows,
                                                      BluePrintsOrderRowCache* cache)
{
    // The rows as read: those of the cache where it holds them (they stay there through this call), else parsed here.
    std::vector<const LiveOrderRow*> orders;
    orders.reserve(rows.size());
    // Both are deques because pointers to their elements are kept while they grow.
    std::deque<LiveOrderRow> parsed;
    std::deque<BlueprintLiveOrderRow> merged;
    std::vector<unsigned char>& buffer = payloadBuffer();
    // Not shared: the parsed payloads are dropped with the buffer, not value by value.
    boost::json::monotonic_resource resource(buffer.data(), buffer.size());
    const boost::json::storage_ptr arena(&resource);
    ColumnTexts texts;
    // A merged row may match none of the rows read ahead; it then comes from the last round or is
    // parsed here.
    for (const BlueprintLiveOrderRow* raw : dedupeRows(rows, merged)) {
        const LiveOrderRow& row =
            cache ? cache->d->read(*raw, arena, texts) : parsed.emplace_back(toLiveOrderRow(*raw, arena, texts));
        // Rows left out of the pairing have gone through the cache all the same, so they need no
        // new parse at the next reload.
        if (row.affects)
            orders.push_back(&row);
    }
    if (cache)
        cache->d->finish();
    // Earliest first; at one time openings before closes.
    std::stable_sort(orders.begin(), orders.end(), [](const LiveOrderRow* a, const LiveOrderRow* b) {
        if (a->timeMs != b->timeMs)
            return a->timeMs < b->timeMs;
        // At the same millisecond a close placed before its opening would find nothing open and be
        // lost.
        return !a->closes && b->closes;
    });
    std::vector<BluePrintsOrderTradeRecord> sequence;
    sequence.reserve(orders.size());
    OpenIndexes openIndexes;
    for (const LiveOrderRow* order : orders) {
        const LiveOrderRow& row = *order;
        // Paper and live runs of one mount never close each other's trades.
        const std::pair<QString, QString> key(row.runtimeMode, row.symbol);
        if (row.closes) {
            applyCloseOrder(openIndexes, key, row, sequence);
            continue;
        }
        sequence.push_back(openRecordFromOrder(row));
        // The list holds indexes into `sequence`, so nothing may be erased from it before the loop
        // is done.
        openIndexes[key].push_back(sequence.size() - 1);
    }
    // Newest first, the listed ones, in place.
    std::erase_if(sequence, [](const BluePrintsOrderTradeRecord& r) { return !r.listed; });
    // The order is that of the slots: a trade closed whole stands where it was opened, a part
    // split off where it was closed.
    std::reverse(sequence.begin(), sequence.end());
    return sequence;
}

// Compares the exchange order id, which CachedRowEqual leaves out, since dedupeRows groups by it.
// The row id does not matter to the trades and is not compared. Lists of different length are
// unequal.
bool sameRows(const std::vector<BlueprintLiveOrderRow>& a, const std::vector<BlueprintLiveOrderRow>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const BlueprintLiveOrderRow& x, const BlueprintLiveOrderRow& y) {
        return x.updatedAtMs == y.updatedAtMs && x.createdAtMs == y.createdAtMs && x.quantity == y.quantity
            && x.price == y.price && x.exchangeOrderId == y.exchangeOrderId && x.symbol == y.symbol && x.side == y.side
            && x.orderType == y.orderType && x.status == y.status && x.runtimeMode == y.runtimeMode
            && x.rawJson == y.rawJson;
    });
}

} // namespace

// When the rows are unchanged, finish is not called either: the rows read ahead stay in `current`,
// where the next readAhead finds them.
std::vector<BluePrintsOrderTradeRecord> BluePrintsOrderRecordController::buildTradeRecords(
    const std::vector<BlueprintLiveOrderRow>& rows, BluePrintsOrderRowCache* cache)
{
    // A reload that finds the rows as the last one left them has the same trades.
    if (cache && cache->d->lastRecords && sameRows(cache->d->lastRows, rows))
        return *cache->d->lastRecords;
    std::vector<BluePrintsOrderTradeRecord> out = pairOrderRows(rows, cache);
    if (cache) {
        // Rows and records are stored together, as the shortcut above takes the records for the
        // result of exactly these rows.
        cache->d->lastRows = rows;
        cache->d->lastRecords = out;
    }
    return out;
}

// An empty mode takes in the trades of both modes. Open trades count in totalTrades alone, and a
// profit of exactly 0 is no win. The win rate is in percent of the closed trades: 3 won of 4 gives
// 75, and with none closed it is 0.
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
