/*
 * Turns exchange order-book JSON into sorted, bounded books and keeps them current. Parsed levels
 * pass through fromAny, which drops unusable numbers one by one but fails the whole book on a
 * wrong shape. applyDelta rebuilds both sides in price-ordered maps, so the result comes out best
 * first and can be cut from the end. mergeDepthPayloads folds waiting messages into one that
 * applyDelta can take later, which is why it carries removals along instead of acting on them.
 */
#include "common/services/market_data/depth_book_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <QDebug>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "common/services/market_data/candle_rule.h"

namespace bj = boost::json;

namespace morvi {

namespace {

// A number or numeric text; nullopt for anything else.
std::optional<double> readDouble(const bj::value* v)
{
    if (!v)
        return std::nullopt;
    if (v->is_double())
        return v->get_double();
    if (v->is_int64())
        return static_cast<double>(v->get_int64());
    if (v->is_uint64())
        return static_cast<double>(v->get_uint64());
    if (!v->is_string())
        return std::nullopt;
    // from_chars accepts no leading blanks and stops at the first character it can't use, so
    // blanks are trimmed here and the end pointer is checked below: " 1.5 " reads as 1.5, "1.5x"
    // is refused. It does accept "nan" and "inf", so callers must still test the result for being
    // finite.
    std::string_view s(v->get_string());
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    double d;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return d;
}

// Zero passes: in depth data it is a real quantity, the one that removes a level.
bool usable(double v) { return std::isfinite(v) && v >= 0; }
bool usablePrice(double v) { return CandleRule::isPrice(v); }

std::optional<std::int64_t> toIntNullable(const bj::value* v)
{
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_int64())
        return v->get_int64();
    // An unsigned value above INT64_MAX yields no id rather than a wrapped negative one.
    if (v->is_uint64())
        return v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)
                   ? std::optional<std::int64_t>(static_cast<std::int64_t>(v->get_uint64()))
                   : std::nullopt;
    if (v->is_double()) {
        const double d = v->get_double();
        // The bound sits just under the int64 limit of about 9.223e18, so the cast below can't
        // overflow; NaN and infinity have no integer form and are refused too.
        if (!std::isfinite(d) || std::abs(d) > 9.2e18)
            return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (v->is_string()) {
        std::string_view s(v->get_string());
        std::int64_t i;
        const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
        if (s.empty() || ec != std::errc() || p != s.data() + s.size())
            return std::nullopt;
        return i;
    }
    return std::nullopt;
}

// A JSON null counts as an absent key, so callers can fall back to another key name or a default
// with a single pointer test.
const bj::value* member(const bj::object& o, std::string_view k)
{
    const bj::value* v = o.if_contains(k);
    return v && !v->is_null() ? v : nullptr;
}

bool readSide(const bj::object& o, std::string_view key, std::vector<DepthLevelModel>& out, QString* error)
{
    const bj::value* side = member(o, key);
    // A missing or null side is an empty side, not an error; only a value of another type fails.
    if (!side)
        return true;
    const bj::array* a = side->if_array();
    if (!a) {
        if (error)
            *error = QStringLiteral("Invalid depth side: %1").arg(QString::fromLatin1(key.data(), key.size()));
        return false;
    }
    out.reserve(a->size());
    for (const bj::value& e : *a) {
        QString err;
        const auto level = DepthLevelModel::fromAny(e, &err);
        // fromAny returns nullopt in two cases, and only the error text tells them apart: with
        // text the entry has the wrong shape and the read stops, without it the numbers are
        // unusable and just this level is skipped.
        if (!err.isEmpty()) {
            if (error)
                *error = err;
            return false;
        }
        if (level)
            out.push_back(*level);
    }
    return true;
}

// A level's key: its price written with 8 decimals, read back. A price too small for 8 decimals keeps
// its own value rather than becoming 0.
double priceKey(double price)
{
    // Rounding gives nearly equal doubles one map key, so an update finds the level it is meant
    // for: 0.30000000000000004 and 0.3 both become 0.3. A price of 1e-9 prints as 0.00000000 and
    // so stays 1e-9.
    const double key = QString::number(price, 'f', 8).toDouble();
    return key > 0 ? key : price;
}

template <typename Map>
void applyLevels(Map& side, const std::vector<DepthLevel>& levels)
{
    for (const DepthLevel& l : levels) {
        if (!usablePrice(l.price) || std::isnan(l.qty))
            continue;
        // Positive infinity matches neither branch, so the stored level stays as it was; zero and
        // negative quantities both erase. Within one list, the later entry for a price wins.
        if (l.qty > 0 && std::isfinite(l.qty))
            side.insert_or_assign(priceKey(l.price), l.qty);
        else if (l.qty <= 0)
            side.erase(priceKey(l.price));
    }
}

template <typename Map>
std::vector<DepthLevelModel> toLevels(const Map& side, int maxLevels)
{
    std::vector<DepthLevelModel> out;
    out.reserve(std::min<size_t>(side.size(), static_cast<size_t>(std::max(0, maxLevels))));
    // The map's own order decides what survives the cut, so bids must come in a descending map and
    // asks in an ascending one. A maxLevels of 0 or less gives an empty list.
    for (const auto& [price, qty] : side) {
        if (static_cast<int>(out.size()) >= maxLevels)
            break;
        out.push_back({price, qty});
    }
    return out;
}

} // namespace

std::optional<DepthLevelModel> DepthLevelModel::fromAny(const bj::value& v, QString* error)
{
    std::optional<double> price, qty;
    // Elements after the second are ignored. An array with fewer than two falls through to the
    // error branch, which makes readSide reject the whole book.
    if (const bj::array* a = v.if_array(); a && a->size() >= 2) {
        price = readDouble(&(*a)[0]);
        qty = readDouble(&(*a)[1]);
    } else if (const bj::object* o = v.if_object()) {
        const bj::value* p = member(*o, "price");
        const bj::value* q = member(*o, "qty");
        price = readDouble(p ? p : member(*o, "p"));
        qty = readDouble(q ? q : member(*o, "q"));
    } else {
        if (error)
            *error = QStringLiteral("Invalid depth level: ") + QString::fromStdString(bj::serialize(v));
        return std::nullopt;
    }
    // Unreadable, non-finite or negative numbers: the level is left out, never kept as 0.
    if (!price || !qty || !usablePrice(*price) || !usable(*qty))
        return std::nullopt;
    return DepthLevelModel{*price, *qty};
}

bj::object DepthLevelModel::toJson() const
{
    bj::object o;
    o["price"] = price;
    o["qty"] = qty;
    return o;
}

std::optional<DepthBookModel> DepthBookModel::fromJson(const bj::value& v, const QString& fallbackSymbol,
                                                       std::string_view updateIdKey, QString* error)
{
    const bj::object* o = v.if_object();
    if (!o) {
        if (error)
            *error = QStringLiteral("Invalid depth book");
        return std::nullopt;
    }
    DepthBookModel book;
    const bj::value* s = member(*o, "symbol");
    book.symbol = s && s->is_string() ? QString::fromUtf8(s->get_string().data(), s->get_string().size())
                                      : fallbackSymbol;
    book.lastUpdateId = toIntNullable(member(*o, updateIdKey));
    if (!readSide(*o, "bids", book.bids, error) || !readSide(*o, "asks", book.asks, error))
        return std::nullopt;
    return book;
}

std::optional<DepthBookModel> DepthBookModel::fromBinanceJson(const bj::value& v, const QString& symbol,
                                                              QString* error)
{
    // The caller's symbol replaces any symbol found in the body, not just a missing one.
    auto book = fromJson(v, symbol, "lastUpdateId", error);
    if (book)
        book->symbol = symbol;
    return book;
}

std::optional<DepthBookModel> depthBookFromBinanceResponse(const QByteArray& body, const QString& symbol,
                                                           QString* error)
{
    // The document lives only while the book is read: in one arena of a few large blocks, which go
    // back to the system whole, not as hundreds of thousands of small ones.
    boost::system::error_code ec;
    const bj::value v = bj::parse(bj::string_view(body.constData(), static_cast<size_t>(body.size())), ec,
                                  bj::make_shared_resource<bj::monotonic_resource>());
    if (ec || !v.is_object()) {
        if (error)
            *error = QStringLiteral("Unsupported response type: ") +
                     (ec ? QStringLiteral("invalid JSON") : QString::fromLatin1(bj::to_string(v.kind()).data()));
        return std::nullopt;
    }
    // The book holds its own strings and numbers, so nothing in it points into the arena once the
    // document is gone.
    return DepthBookModel::fromBinanceJson(v, symbol, error);
}

bj::object DepthBookModel::toJson(bool includeUpdateId) const
{
    bj::object o;
    o["symbol"] = symbol.toStdString();
    // Three outcomes: the id as a number, an explicit null when the book has none, or no key at
    // all when the caller doesn't want it.
    if (includeUpdateId) {
        if (lastUpdateId)
            o["lastUpdateId"] = *lastUpdateId;
        else
            o["lastUpdateId"] = nullptr;
    }
    bj::array b, a;
    for (const auto& l : bids)
        b.push_back(l.toJson());
    for (const auto& l : asks)
        a.push_back(l.toJson());
    o["bids"] = std::move(b);
    o["asks"] = std::move(a);
    return o;
}

DepthBookModel DepthBookModel::normalizedSorted() const
{
    DepthBookModel out = *this;
    // Equal prices keep their relative order and are not merged here; only applyDelta folds
    // duplicates.
    std::stable_sort(out.bids.begin(), out.bids.end(), [](auto& x, auto& y) { return x.price > y.price; });
    std::stable_sort(out.asks.begin(), out.asks.end(), [](auto& x, auto& y) { return x.price < y.price; });
    return out;
}

DepthBookModel DepthBookModel::bestLevels(int maxLevels) const
{
    // Sorting must come before the cut, since resize drops from the end and would otherwise
    // discard good prices.
    DepthBookModel out = normalizedSorted();
    const auto limit = static_cast<size_t>(std::max(0, maxLevels));
    const size_t extra = (out.bids.size() > limit ? out.bids.size() - limit : 0)
                         + (out.asks.size() > limit ? out.asks.size() - limit : 0);
    if (extra > 0) {
        // The min keeps resize from growing a short side with zero-price levels: with a limit of
        // 300, 350 bids shrink to 300 while 280 asks stay 280, and 50 is logged as dropped.
        out.bids.resize(std::min(out.bids.size(), limit));
        out.asks.resize(std::min(out.asks.size(), limit));
        qDebug().noquote() << QStringLiteral("[MarketData][oversized] road=depth symbol=%1 asked=%2 dropped=%3")
                                  .arg(symbol)
                                  .arg(maxLevels)
                                  .arg(extra);
    }
    return out;
}

DepthBookModel DepthBookModel::applyDelta(const DepthPayload& payload) const
{
    // The symbols are compared only when both are set, so a fresh book without a symbol accepts
    // the first payload and takes its symbol below.
    if (!payload.symbol.isEmpty() && !symbol.isEmpty() &&
        payload.symbol.compare(symbol, Qt::CaseInsensitive) != 0)
        return *this;
    std::map<double, double, std::greater<>> b;
    std::map<double, double> a;
    // A snapshot starts from empty maps, so levels it doesn't mention disappear; an update starts
    // from the current levels, without those of zero quantity. Update ids are not compared, so
    // payloads must arrive here in order.
    if (!payload.isSnapshot) {
        for (const auto& l : bids)
            if (usablePrice(l.price) && usable(l.qty) && l.qty > 0)
                b.insert_or_assign(priceKey(l.price), l.qty);
        for (const auto& l : asks)
            if (usablePrice(l.price) && usable(l.qty) && l.qty > 0)
                a.insert_or_assign(priceKey(l.price), l.qty);
    }
    applyLevels(b, payload.bids);
    applyLevels(a, payload.asks);
    DepthBookModel out;
    out.symbol = symbol.isEmpty() ? payload.symbol : symbol;
    out.lastUpdateId = payload.updateId;
    out.bids = toLevels(b, kMaxLevelsPerSide);
    out.asks = toLevels(a, kMaxLevelsPerSide);
    return out;
}

// ---- merging buffered messages --------------------------------------------------------------------

namespace {

void overlay(std::vector<DepthLevel>& into, const std::vector<DepthLevel>& newer)
{
    // Maps each price to its position rather than a pointer, because push_back below may move the
    // elements. Prices are matched as they stand, without the rounding of priceKey.
    std::map<double, size_t> index;
    for (size_t i = 0; i < into.size(); ++i)
        index[into[i].price] = i;
    for (const DepthLevel& l : newer) {
        const auto it = index.find(l.price);
        if (it != index.end()) {
            // A quantity of 0 is stored, not dropped: if the older message has 100 at 5 and the
            // newer has 100 at 0, the merged one must still say 0, or applyDelta would leave the
            // level in the book.
            into[it->second].qty = l.qty;
        } else {
            index.emplace(l.price, into.size());
            into.push_back(l);
        }
    }
}

} // namespace

DepthPayload mergeDepthPayloads(const DepthPayload& older, const DepthPayload& newer)
{
    // A snapshot replaces everything before it, so nothing of the older message is needed.
    if (newer.isSnapshot)
        return newer;
    // Copying the older message also keeps its isSnapshot flag: a snapshot followed by an update
    // stays a snapshot, with the update folded in.
    DepthPayload out = older;
    overlay(out.bids, newer.bids);
    overlay(out.asks, newer.asks);
    out.updateId = newer.updateId;
    out.sequence = newer.sequence;
    // The merged message spans both: it begins where the older one began and ends at the newer
    // one's sequence and update id, so a continuity check against the message before still works.
    out.firstSequence = older.firstSequence;
    out.prevSequence = older.prevSequence;
    out.mode = newer.mode ? newer.mode : older.mode;
    return out;
}

} // namespace morvi
