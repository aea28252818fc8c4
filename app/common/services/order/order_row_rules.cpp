/*
 * Reads, compares, merges and de-duplicates JSON rows that stand for orders, positions, trades and
 * cancel replies, and builds the text keys by which such rows are matched. The reading helpers at
 * the top turn missing or unreadable values into empty text or zero, and the rest is written
 * against those two "unknown" results. Order identity is tried in steps: a key made from an id,
 * then the client id with platform and symbol, then tests supplied by the OrderRowExchange found
 * for the row's platform. Merges lay the newer row over the older one and then put back what the
 * newer one left blank, so the order of arguments matters. Apart from OrderRowIndex, which
 * remembers positions in a list of rows, the functions work on what they are handed and keep no
 * rows between calls.
 */
#include "common/services/order/order_row_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QDateTime>
#include <QRegularExpression>
#include <QStringBuilder>
#include <QVarLengthArray>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_exchange.h"
#include "common/utils/general_utils.h"

namespace morvi::OrderRowRules {

bool isAlgoOrPlan(const Row& row)
{
    return isTrue(row, "isAlgo") || isTrue(row, "isPlan");
}

// A zero or negative number stands for "not known", so it cannot tell two rows apart. For 100 and
// 100.00005 the tolerance is about 0.0001, so they are not far; 100 and 101 are.
bool bothPositiveAndFar(double a, double b)
{
    return a > 0 && b > 0 && !isNearDouble(a, b);
}

// A blank on either side agrees with anything, so the relation does not chain: "BUY" agrees with
// "" and "" agrees with "SELL", yet "BUY" does not agree with "SELL". Do not use it to build keys
// or groups.
bool sameOptionalText(const Row& a, const Row& b, std::string_view key)
{
    const QString x = upperTrimmed(a, key);
    const QString y = upperTrimmed(b, key);
    return x.isEmpty() || y.isEmpty() || x == y;
}

namespace {

// The row's exchange amends an order by placing it under a new client id.
bool amendsByNewClientId(const Row& row)
{
    const OrderRowExchange* exchange = orderRowExchangeOf(row);
    return exchange && exchange->amendsByNewClientId();
}

// One of these marks is enough to treat the row as written on this side. The trigger
// de-duplication relies on it to let such a row join a group by slot alone, even when the ids
// differ.
bool hasLocalFlag(const Row& row)
{
    return isTrue(row, "__preserveDuringTradeLineResubmit") || isTrue(row, "__localOptimisticSubmit") ||
           isTrue(row, "__localOptimisticAmend");
}

QString joinParts(std::initializer_list<QString> parts)
{
    QStringList list(parts);
    return list.join(QStringLiteral("::"));
}

// A finite whole number gains ".0", so the text 5 becomes 5.0. Text with an exponent is left as it
// is, since a suffix after the exponent would spoil the number.
QString shortestNumber(double v)
{
    QString s = QString::fromStdString(formatJsNumber(v));
    if (std::isfinite(v) && std::floor(v) == v && !s.contains(u'e'))
        s += QStringLiteral(".0");
    return s;
}

} // namespace

// --- reading -----------------------------------------------------------------

const Json* get(const Row& row, std::string_view key)
{
    // The pointer leads into the row itself. Adding a key to the row may move its storage, so read
    // the value before writing to the same row.
    const auto it = row.find(key);
    return it == row.end() ? nullptr : &it->value();
}

// A stored null counts as absent, but an empty string counts as present. Use hasText or
// firstNonEmptyTrimmed where blanks must be skipped too.
bool present(const Row& row, std::string_view key)
{
    const Json* v = get(row, key);
    return v && !v->is_null();
}

QString text(const Row& row, std::string_view key)
{
    const Json* v = get(row, key);
    return v ? JsonRead::asStr(*v) : QString();
}

QString trimmed(const Row& row, std::string_view key)
{
    return text(row, key).trimmed();
}

QString upperTrimmed(const Row& row, std::string_view key)
{
    return text(row, key).trimmed().toUpper();
}

QString platformOf(const Row& row)
{
    return upperTrimmed(row, "platform");
}

// Gives the same answer as comparing platformOf(row), but works on the stored bytes and builds no
// QString in the usual ASCII case. The name passed in must already be upper case, because only the
// row's side is folded: "okx" in the row matches "OKX" here.
bool isPlatform(const Row& row, std::string_view upperName)
{
    const Json* v = get(row, "platform");
    if (!v || !v->is_string())
        return platformOf(row) == QLatin1String(upperName.data(), qsizetype(upperName.size()));
    std::string_view t = view(v->get_string());
    // These are the ASCII blanks that QString::trimmed drops. Wider ones, such as a no-break
    // space, are made of bytes from 0x80 up and so reach the slow comparison below.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!t.empty() && blank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && blank(t.back()))
        t.remove_suffix(1);
    if (t.size() != upperName.size()) {
        // Non-ASCII text may change length when upper-cased: compare the slow way.
        for (char c : t)
            if (static_cast<unsigned char>(c) >= 0x80)
                return platformOf(row) == QLatin1String(upperName.data(), qsizetype(upperName.size()));
        return false;
    }
    // An ASCII mismatch found before a non-ASCII byte is final, since upper-casing leaves that
    // leading part in place whatever follows it. A non-ASCII byte hands the whole decision to the
    // slow comparison.
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            return platformOf(row) == QLatin1String(upperName.data(), qsizetype(upperName.size()));
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c != upperName[i])
            return false;
    }
    return true;
}

// A string is compared byte for byte as UTF-8, with no trimming and no change of case. A row
// without the key reads as empty text and so matches just an empty key.
bool accountKeyEquals(const Row& row, std::string_view keyUtf8)
{
    const Json* v = get(row, "accountKey");
    if (v && v->is_string())
        return view(v->get_string()) == keyUtf8;
    return accountKeyOf(row) == QString::fromUtf8(keyUtf8.data(), qsizetype(keyUtf8.size()));
}

// Strict on purpose of type: the value must be a JSON boolean. A 1 or the text "true" reads as
// false, so code that sets these flags has to store a real boolean.
bool isTrue(const Row& row, std::string_view key)
{
    const Json* v = get(row, key);
    return v && v->is_bool() && v->get_bool();
}

// The first value that is not null ends the search, even when it is an empty string. With an empty
// "symbol" and a filled "rawSymbol" the empty one is picked; firstNonEmptyTrimmed and
// firstPositive are the variants that move on past useless values.
const Json* firstPresent(const Row& row, Keys keys)
{
    for (auto k : keys) {
        const Json* v = get(row, k);
        if (v && !v->is_null())
            return v;
    }
    return nullptr;
}

QString firstPresentText(const Row& row, Keys keys)
{
    const Json* v = firstPresent(row, keys);
    return v ? JsonRead::asStr(*v) : QString();
}

// Blank and whitespace-only values are passed over, unlike in firstPresentText, and the result
// comes back trimmed.
QString firstNonEmptyTrimmed(const Row& row, Keys keys)
{
    for (auto k : keys) {
        const QString t = trimmed(row, k);
        if (!t.isEmpty())
            return t;
    }
    return {};
}

// Text that does not parse, infinities, NaN, null, booleans and containers all give 0. Callers can
// therefore test with > 0 and need no NaN check, but they cannot tell a stored zero from an
// unreadable value.
double toDouble(const Json& v)
{
    if (v.is_number()) {
        const double d = v.to_number<double>();
        return std::isfinite(d) ? d : 0.0;
    }
    if (v.is_string()) {
        const std::optional<double> d = numberFromText(view(v.get_string()));
        return d && std::isfinite(*d) ? *d : 0.0;
    }
    return 0.0;
}

double num(const Row& row, std::string_view key)
{
    const Json* v = get(row, key);
    return v ? toDouble(*v) : 0.0;
}

// Stops at the first key that is not null, so a price of 0 followed by an orderPrice of 5 gives 0.
// firstPositive gives 5 for the same row; choose between them by whether a stored zero should
// count as an answer.
double firstPresentNum(const Row& row, Keys keys)
{
    const Json* v = firstPresent(row, keys);
    return v ? toDouble(*v) : 0.0;
}

double firstPositive(const Row& row, Keys keys)
{
    for (auto k : keys) {
        const double d = num(row, k);
        if (d > 0)
            return d;
    }
    return 0.0;
}

// The first non-null key alone is normalized; if its text is empty, the later keys are not tried.
QString normSymbol(const Row& row, Keys keys)
{
    const Json* v = firstPresent(row, keys);
    if (!v)
        return {};
    return GeneralUtils::normalizeSymbolPair(JsonRead::asStr(*v));
}

QString symbolKey(const Row& row)
{
    return normSymbol(row, {"symbol", "rawSymbol"});
}

// The tolerance is one millionth of the larger magnitude, but at least 1e-8 so that values close
// to zero can still match. 50000 and 50000.04 are near (the tolerance is about 0.05), 50000 and
// 50000.06 are not. Two equal infinities are not near either, because their difference is NaN.
bool isNearDouble(double a, double b)
{
    const double diff = std::fabs(a - b);
    if (std::isnan(diff))
        return false;
    const double tol = std::max(std::max(std::fabs(a), std::fabs(b)) * 1e-6, 1e-8);
    return diff <= tol;
}

void setDouble(Row& row, std::string_view key, double v)
{
    row[key] = v;
}

// An empty text is still written, as an empty string, so the key then counts as present while
// hasText says no. A held value of another kind is replaced.
void setText(Row& row, std::string_view key, const QString& v)
{
    // ASCII text is written as it is (its UTF-8 is the same bytes), without the conversion's copies.
    const QChar* at = v.constData();
    const qsizetype n = v.size();
    bool ascii = true;
    for (qsizetype i = 0; i < n && ascii; ++i)
        ascii = at[i].unicode() < 0x80;
    if (!ascii) {
        row.insert_or_assign(key, boost::json::string(toStd(v)));
        return;
    }
    boost::json::string text;
    text.resize(std::size_t(n));
    for (qsizetype i = 0; i < n; ++i)
        text[std::size_t(i)] = char(at[i].unicode());
    row.insert_or_assign(key, std::move(text));
}

// The label goes under two names and both must stay equal, since a reader may look at either of
// them.
void setAccountFields(Row& row, const QString& accountKey, const QString& label, const QString& platform)
{
    setText(row, "platform", platform);
    setText(row, "accountKey", accountKey);
    setText(row, "account", label);
    setText(row, "accountName", label);
}

QString accountKeyOf(const Row& row)
{
    return text(row, "accountKey");
}

Row copyRow(const Row& row)
{
    return Row(row);
}

// --- time --------------------------------------------------------------------

std::int64_t parseTimeToInt(const Json& v)
{
    // Positive numbers below this limit are taken as seconds and become milliseconds: 1700000000
    // turns into 1700000000000, while 1700000000000 passes unchanged. Zero and negative numbers
    // are not scaled. A real millisecond time before March 1973 would fall under the limit and be
    // multiplied as well.
    constexpr std::int64_t secondsLimit = 100'000'000'000LL;
    auto scale = [](std::int64_t n) { return (n > 0 && n < secondsLimit) ? n * 1000 : n; };
    if (v.is_null())
        return 0;
    if (v.is_int64())
        return scale(v.get_int64());
    // The cap keeps a huge unsigned number from wrapping to a negative one in the cast.
    if (v.is_uint64())
        return scale(std::int64_t(std::min<std::uint64_t>(v.get_uint64(), std::uint64_t(std::numeric_limits<std::int64_t>::max()))));
    if (v.is_double()) {
        const double d = v.get_double();
        if (!std::isfinite(d))
            return 0;
        // The clamp stays inside the 64-bit range, beyond which converting a double to an integer
        // is undefined. The fraction is cut before scaling, so 1700000000.9 gives 1700000000000
        // and not the extra 900 milliseconds.
        return scale(std::int64_t(std::trunc(std::clamp(d, -9.2e18, 9.2e18))));
    }
    const QString t = JsonRead::asStr(v).trimmed();
    if (t.isEmpty())
        return 0;
    bool ok = false;
    const qlonglong n = t.toLongLong(&ok);
    if (ok)
        return scale(n);
    // Text that is no whole number is tried as an ISO date, first with and then without
    // milliseconds. The result is in milliseconds already and is not scaled. Qt reads a date
    // without a zone as local time, and text that fails both ways gives 0.
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(t, Qt::ISODate);
    return dt.isValid() ? dt.toMSecsSinceEpoch() : 0;
}

// The opening time outranks the update times, so a row carrying both is dated by when it was
// opened. The first non-null key decides alone: if it cannot be read the answer is 0, which
// callers take as "time unknown".
std::int64_t resolveTimeValue(const Row& row)
{
    const Json* v = firstPresent(row, {"openTime", "time", "uTime", "updateTime", "cTime", "createTime", "createdTime",
                                       "timestamp"});
    return v ? parseTimeToInt(*v) : 0;
}

// Newest first. The times are parsed once per row and the sort runs on index pairs, so neither the
// parsing nor the moving of whole rows is repeated for comparisons. Equal times keep their
// incoming order, and rows without a readable time (0) come after the dated ones.
Rows sortByTimeDesc(Rows rows)
{
    if (rows.size() <= 1)
        return rows;
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    order.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        order.emplace_back(resolveTimeValue(rows[i]), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    Rows out;
    out.reserve(rows.size());
    // The index list holds each position once, so no row is moved from twice.
    for (const auto& [t, i] : order)
        out.push_back(std::move(rows[i]));
    return out;
}

// Drops rows whose status is NEW in either case. A row with no status is kept, and the status is
// not trimmed before the comparison.
Rows filterHistoryOrders(const Rows& rows)
{
    Rows out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        if (text(r, "status").toUpper() != QLatin1String("NEW"))
            out.push_back(r);
    return out;
}

// --- order identity ----------------------------------------------------------

namespace {

// The table order is the priority, and the first non-empty id wins. A row with ordId 7 and
// clientOrderId abc is keyed by 7, while a row that holds just abc is keyed by abc;
// isSameClientOrder exists to join such pairs. Changing the order changes the keys of rows with
// several ids.
QString resolveOrderKeyId(const Row& row, const OrderRowExchange* exchange)
{
    struct K
    {
        std::string_view key;
        bool own;  // read only where the row's exchange keys its orders by it
    };
    static constexpr K order[] = {{"orderId", false},      {"ordId", false},       {"planId", true},
                                  {"clientOrderId", false}, {"clOrdId", false},     {"orderLinkId", true},
                                  {"clientOid", true},      {"algoId", false},      {"clientAlgoId", false},
                                  {"algoClOrdId", false}};
    for (const auto& k : order) {
        if (k.own && !(exchange && exchange->keysOrdersByOwnIdField(k.key)))
            continue;
        const QString id = text(row, k.key);
        if (!id.isEmpty())
            return id;
    }
    return {};
}

bool keysByGroup(const OrderRowExchange* exchange)
{
    return exchange && exchange->keysOrdersByGroup();
}

} // namespace

// Gives "BTCUSDT|42" for symbol btcusdt and orderId 42, a "|group:" form where the exchange keys
// by group, and otherwise the bare symbol. Two orders without ids on one symbol therefore get the
// same text; ask orderKeyHasIdentity before taking equal results as one order.
QString resolveOrderKey(const Row& row)
{
    const OrderRowExchange* exchange = orderRowExchange(platformOf(row));
    const QString symbol = text(row, "symbol").toUpper();
    const QString id = resolveOrderKeyId(row, exchange);
    if (!id.isEmpty())
        return symbol + u'|' + id;
    if (keysByGroup(exchange)) {
        const QString group = resolveOrderGroupKey(row);
        if (!group.isEmpty())
            return symbol + QStringLiteral("|group:") + group;
    }
    return symbol;
}

// Takes the same id and group steps as resolveOrderKey and must be kept in line with it: true
// means that function's result holds more than the symbol.
bool orderKeyHasIdentity(const Row& row)
{
    const OrderRowExchange* exchange = orderRowExchange(platformOf(row));
    if (!resolveOrderKeyId(row, exchange).isEmpty())
        return true;
    return keysByGroup(exchange) && !resolveOrderGroupKey(row).isEmpty();
}

// Differs from resolveOrderKey in giving empty text when the row has neither an id nor a usable
// group, and callers read empty as "no match possible". The key names neither platform nor
// account, which matters if rows of several are held in one list.
QString identifiedOrderKey(const Row& row)
{
    // The platform is read in place (the same answers as comparing platformOf).
    const OrderRowExchange* exchange = orderRowExchangeOf(row);
    const QString id = resolveOrderKeyId(row, exchange);
    if (!id.isEmpty())
        return text(row, "symbol").toUpper() % u'|' % id;
    if (keysByGroup(exchange)) {
        const QString group = resolveOrderGroupKey(row);
        if (!group.isEmpty())
            return text(row, "symbol").toUpper() % QStringLiteral("|group:") % group;
    }
    return {};
}

// Two rows without identity both give an empty key; the check for empty keeps them from being
// taken as the same order.
bool sameOrderKey(const Row& a, const Row& b)
{
    const QString key = identifiedOrderKey(a);
    return !key.isEmpty() && key == identifiedOrderKey(b);
}

// The field names are lost on purpose of the set: an id held as "orderId" in one row meets the
// same text held as "ordId" in another. Blank values are left out, so a row without ids gives an
// empty set.
TokenSet tokensOf(const Row& row, Keys keys)
{
    TokenSet out;
    for (auto k : keys) {
        const QString t = trimmed(row, k);
        if (!t.isEmpty())
            out.insert(t);
    }
    return out;
}

// Rows without any token share nothing, so missing ids cannot make two rows the same.
bool shareToken(const TokenSet& a, const TokenSet& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    return a.intersects(b);
}

TokenSet resolveBybitOrderIdentityTokens(const Row& row)
{
    return tokensOf(row, {"orderId", "ordId", "clientOrderId", "clOrdId", "orderLinkId", "algoId", "clientAlgoId",
                          "algoClOrdId"});
}

// Besides the usual ids this takes the "__local" ones, so a row amended here can be met by the ids
// it had before the amend as well as by its new client id.
TokenSet resolveBitgetAmendIdentityTokens(const Row& row)
{
    return tokensOf(row, {"orderId", "ordId", "planId", "id", "clientOrderId", "clOrdId", "clientOid", "algoId",
                          "clientAlgoId", "algoClOrdId", "__localNewClientOid", "__localOldOrderId",
                          "__localOldClientOrderId"});
}

TokenSet resolveOkxOrderIdentityTokens(const Row& row)
{
    return tokensOf(row, {"orderId", "ordId", "clientOrderId", "clOrdId", "algoId", "clientAlgoId", "algoClOrdId"});
}

TokenSet resolveHtxOrderIdentityTokens(const Row& row)
{
    return tokensOf(row, {"orderId", "clientOrderId", "algoId", "clientAlgoId"});
}

// An unknown time (0) on either side gives false, so missing times do not separate rows. A gap of
// exactly windowMs still counts as close.
bool timesFarApart(const Row& a, const Row& b, std::int64_t windowMs)
{
    const auto ta = resolveTimeValue(a);
    const auto tb = resolveTimeValue(b);
    return ta > 0 && tb > 0 && std::llabs(ta - tb) > windowMs;
}

// Needs the same non-empty client id, the same platform and the same non-empty symbol. Differing
// order ids then veto the match, but a missing one does not: a row sent with client id abc and no
// orderId yet matches the later row that holds abc and orderId 42.
bool isSameClientOrder(const Row& a, const Row& b)
{
    const QString ca = trimmed(a, "clientOrderId");
    if (ca.isEmpty() || ca != trimmed(b, "clientOrderId") || platformOf(a) != platformOf(b))
        return false;
    const QString sa = symbolKey(a);
    if (sa.isEmpty() || sa != symbolKey(b))
        return false;
    const QString ia = trimmed(a, "orderId");
    const QString ib = trimmed(b, "orderId");
    return ia.isEmpty() || ib.isEmpty() || ia == ib;
}

// The general tests run first and need no knowledge of the exchange. The exchange is then chosen
// from the incoming row alone, and its tests get both rows. The amend slot test comes last and
// runs just when the caller asks for it.
bool isSameOrder(const Row& existing, const Row& incoming, bool withBitgetAmendSlot)
{
    if (sameOrderKey(existing, incoming) || isSameClientOrder(existing, incoming))
        return true;
    const OrderRowExchange* exchange = orderRowExchange(platformOf(incoming));
    if (!exchange)
        return false;
    for (IdentityTest t : exchange->identityTests())
        if (t(existing, incoming))
            return true;
    if (!withBitgetAmendSlot)
        return false;
    const std::optional<IdentityTest> slot = exchange->amendSlotTest();
    return slot && (*slot)(existing, incoming);
}

namespace {

// Holds the parts that isSameClientOrder requires to be equal: platform, symbol and client id. The
// order id and the ban on an empty symbol are not covered, so a hit has to be checked again with
// that function.
QString clientIndexKey(const Row& row)
{
    const QString cid = trimmed(row, "clientOrderId");
    if (cid.isEmpty())
        return {};
    return platformOf(row) % u'|' % symbolKey(row) % u'|' % cid;
}

} // namespace

// Rows go in front to back and the first holder of a key keeps it, so a lookup returns the
// earliest row. What is stored is positions, not rows: removing or reordering rows afterwards
// makes the index wrong.
OrderRowIndex::OrderRowIndex(const Rows& rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        add(rows[i], i);
}

// May be called again for a row that has gained an id. The new key is added beside the old ones,
// nothing is removed, and a key that already belongs to an earlier row stays with that row.
void OrderRowIndex::add(const Row& row, std::size_t index)
{
    if (const QString key = identifiedOrderKey(row); !key.isEmpty() && !m_byKey.contains(key))
        m_byKey.insert(key, index);
    const QString client = clientIndexKey(row);
    if (!client.isEmpty() && !m_byClient.contains(client))
        m_byClient.insert(client, index);
    const QString sym = normSymbol(row, {"symbol", "rawSymbol", "instId"});
    if (!sym.isEmpty()) {
        auto& bucket = m_bySymbol[sym];
        // Guards against listing the same position twice in a row when one row is added again.
        if (bucket.empty() || bucket.back() != index)
            bucket.push_back(index);
    }
}

// The rows passed in must be the list the index was built on, as the stored positions are used
// without a range check. The steps follow findSameOrder: id key, client id, then the exchange's
// tests, with hash lookups in place of the first two scans.
std::optional<std::size_t> OrderRowIndex::find(const Rows& rows, const Row& incoming) const
{
    if (const QString key = identifiedOrderKey(incoming); !key.isEmpty()) {
        const auto it = m_byKey.constFind(key);
        if (it != m_byKey.constEnd())
            return *it;
    }
    const QString client = clientIndexKey(incoming);
    if (!client.isEmpty()) {
        const auto it = m_byClient.constFind(client);
        // The client key says nothing about order ids, and the row may have changed since it was
        // indexed, so the full comparison decides. On failure the search goes on to the exchange's
        // tests.
        if (it != m_byClient.constEnd() && isSameClientOrder(rows[*it], incoming))
            return *it;
    }
    const std::vector<IdentityTest> tests = platformIdentityTests(text(incoming, "platform").toUpper());
    if (tests.empty())
        return std::nullopt;
    const QString sym = normSymbol(incoming, {"symbol", "rawSymbol", "instId"});
    // The tests are limited to rows with the same normalized symbol. Rows without a symbol are in
    // no bucket, so an incoming row without one ends here with no match.
    const auto bucket = m_bySymbol.constFind(sym);
    if (bucket == m_bySymbol.constEnd())
        return std::nullopt;
    // The tests form the outer loop: a match by an earlier test wins over a match by a later test,
    // even when the latter would hit a row nearer the front.
    for (IdentityTest t : tests)
        for (std::size_t i : *bucket)
            if (t(rows[i], incoming))
                return i;
    return std::nullopt;
}

namespace {

// The stored "symbol" text equals `upper` once upper-cased (ASCII); other texts say maybe.
bool symbolMayEqual(const Row& row, const std::string& upper)
{
    // A cheap filter ahead of building a full key. True means "compare properly", so a wrong true
    // costs time while a wrong false would lose a match; that is why non-strings and non-ASCII
    // text give true.
    const Json* v = get(row, "symbol");
    if (!v || !v->is_string())
        return true;
    const std::string_view t = view(v->get_string());
    // Upper-casing keeps the length of ASCII text, so a different length rules the row out unless
    // a non-ASCII byte is present, whose upper-case form can be longer or shorter.
    if (t.size() != upper.size())
        return std::any_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}

} // namespace

// Does without an index by scanning the list once per step. A step covers the whole list before
// the next one begins, so an id match on the last row beats a client id match on the first.
std::optional<std::size_t> findSameOrder(const Rows& rows, const Row& incoming)
{
    if (const QString key = identifiedOrderKey(incoming); !key.isEmpty()) {
        // Computed once, so most rows of other symbols are dropped by a byte comparison and no key
        // is built for them.
        const std::string upper = text(incoming, "symbol").toUpper().toStdString();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (symbolMayEqual(rows[i], upper) && identifiedOrderKey(rows[i]) == key)
                return i;
    }
    const QString client = trimmed(incoming, "clientOrderId");
    if (!client.isEmpty()) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Json* v = get(rows[i], "clientOrderId");
            // The client id is compared first because isSameClientOrder also reads and normalizes
            // platform and symbol, which would be wasted on rows with another id.
            if (v && !v->is_null() && JsonRead::asStr(*v).trimmed() == client && isSameClientOrder(rows[i], incoming))
                return i;
        }
    }
    const QString platform = text(incoming, "platform").toUpper();
    const std::string name = platform.toStdString();
    // Just the rows of the incoming row's platform are tested, and as in OrderRowIndex::find the
    // order of the tests outranks the order of the rows.
    for (IdentityTest t : platformIdentityTests(platform))
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (isPlatform(rows[i], name) && t(rows[i], incoming))
                return i;
    return std::nullopt;
}

// The amend slot test is placed at the end so that the exchange's identity tests are tried first.
// A platform without an exchange gives an empty list, which callers take as "nothing more to try".
std::vector<IdentityTest> platformIdentityTests(const QString& upperPlatform)
{
    const OrderRowExchange* exchange = orderRowExchange(upperPlatform);
    if (!exchange)
        return {};
    const std::span<const IdentityTest> own = exchange->identityTests();
    std::vector<IdentityTest> tests(own.begin(), own.end());
    if (const std::optional<IdentityTest> slot = exchange->amendSlotTest())
        tests.push_back(*slot);
    return tests;
}

// An explicit groupKey wins. Otherwise a single id is examined: clientOrderId is used when
// clientAlgoId is blank, but not when clientAlgoId is filled and yields no group.
QString resolveOrderGroupKey(const Row& row)
{
    const QString group = trimmed(row, "groupKey");
    if (!group.isEmpty())
        return group;
    QString id = trimmed(row, "clientAlgoId");
    if (id.isEmpty())
        id = trimmed(row, "clientOrderId");
    return resolveGroupKeyFromClientId(id);
}

// Legs of one group carry ids that differ in their last part, and cutting that part leaves the
// text they share. Ids of neither form give an empty result, which means "not grouped".
QString resolveGroupKeyFromClientId(const QString& id)
{
    if (id.isEmpty())
        return {};
    if (id.startsWith(QLatin1String("qv_otsl_"))) {
        // The prefix itself ends in an underscore, so one is found in every id that gets here.
        // "qv_otsl_77_tp" becomes "qv_otsl_77".
        const int cut = int(id.lastIndexOf(u'_'));
        return id.left(cut);
    }
    if (id.toUpper().contains(QLatin1String("OCO"))) {
        // Just a numeric tail is cut: "myOCO_5_2" becomes "myOCO_5", and an id without such a tail
        // is returned whole. OCO is looked for in either case, whereas the prefix above must be in
        // lower case.
        static const QRegularExpression tail(QStringLiteral("_(\\d+)$"));
        QString out = id;
        out.remove(tail);
        return out;
    }
    return {};
}

// A groupKey is returned as stored, and one with another prefix is ignored. A group derived from
// an id comes back in lower case: "QV_SPOT_TPSL_9_TP" gives "qv_spot_tpsl_9". An id with the
// prefix but none of the three endings is passed over and the next field is tried.
QString resolveSpotOrderGroupKey(const Row& row)
{
    const QString group = trimmed(row, "groupKey");
    if (group.toLower().startsWith(QLatin1String("qv_spot_tpsl_")))
        return group;
    for (auto k : {"clientOrderId", "clientAlgoId", "orderLinkId"}) {
        const QString id = trimmed(row, k).toLower();
        if (id.isEmpty() || !id.startsWith(QLatin1String("qv_spot_tpsl_")))
            continue;
        for (auto suffix : {QLatin1String("_main"), QLatin1String("_tp"), QLatin1String("_sl")})
            if (id.endsWith(suffix))
                return id.left(id.size() - suffix.size());
    }
    return {};
}

// Gives 0 for conditional orders and 1 for the rest; sortByCancelPriority puts the lower number
// first. TAKE_PROFIT may stand anywhere in the type, while STOP and STOP_MARKET must be the whole
// of it. An algo id alone is enough for 0.
int resolveCancelPriority(const Row& row)
{
    if (isTrue(row, "isAlgo") || !trimmed(row, "algoId").isEmpty() || !trimmed(row, "clientAlgoId").isEmpty())
        return 0;
    const QString type = text(row, "type").toUpper();
    if (type.contains(QLatin1String("TAKE_PROFIT")) || type == QLatin1String("STOP") ||
        type == QLatin1String("STOP_MARKET"))
        return 0;
    return 1;
}

// --- attached TP/SL and order-row helpers -------------------------------------

namespace {

// Entries are searched in order and, inside an entry, k1 before k2. An earlier entry that holds
// just k2 therefore beats a later one that holds k1. Entries that are not objects are skipped.
double attachAlgoPrice(const Row& row, std::string_view k1, std::string_view k2)
{
    const Json* v = get(row, "attachAlgoOrds");
    if (!v || !v->is_array())
        return 0.0;
    for (const auto& e : v->get_array()) {
        if (!e.is_object())
            continue;
        const double d = firstPositive(e.get_object(), {k1, k2});
        if (d > 0)
            return d;
    }
    return 0.0;
}

} // namespace

// The row's own fields come before its attached orders. Values that are not positive are passed
// over, so a tpOrdPx of "-1" with a tpTriggerPx of 105 gives 105.
double resolveInlineTakeProfitPrice(const Row& row)
{
    const double d = firstPositive(row, {"takeProfitPrice", "tpOrdPx", "tpTriggerPx", "tp"});
    return d > 0 ? d : attachAlgoPrice(row, "tpOrdPx", "tpTriggerPx");
}

// For the stop the trigger is preferred over the order price, the reverse of the take-profit
// order. Keep the two lists apart when changing one of them.
double resolveInlineStopLossPrice(const Row& row)
{
    const double d = firstPositive(row, {"stopLossPrice", "slTriggerPx", "slOrdPx", "sl"});
    return d > 0 ? d : attachAlgoPrice(row, "slTriggerPx", "slOrdPx");
}

// Writes the price under each of its names so that readers agree whichever one they ask for. A
// price that is not positive clears the leg by putting 0 in the order and trigger fields.
void applyTakeProfitPriceToOpenOrderRow(Row& row, double price)
{
    row["takeProfitPrice"] = price;
    row["tp"] = price;
    if (price > 0) {
        const OrderRowExchange* exchange = orderRowExchange(platformOf(row));
        if (exchange && exchange->hasLimitTakeProfitLeg(row)) {
            // A limit leg may exist without a trigger. The trigger is moved when there was one,
            // and is not created where there was none, so the kind of leg does not change.
            const bool triggerPositive = num(row, "tpTriggerPx") > 0;
            row["tpOrdPx"] = price;
            if (triggerPositive)
                row["tpTriggerPx"] = price;
        } else {
            row["tpTriggerPx"] = price;
            // An order price that is already there is kept, and just a missing or null one gets
            // the placeholder. The new price is still the one read back, because takeProfitPrice
            // stands ahead of tpOrdPx in resolveInlineTakeProfitPrice.
            if (!present(row, "tpOrdPx"))
                row["tpOrdPx"] = "-1";
        }
    } else {
        row["tpOrdPx"] = 0;
        row["tpTriggerPx"] = 0;
    }
}

// The counterpart for the stop, with no limit case: the trigger takes the price, and an order
// price already held stays as it is. A price that is not positive clears both.
void applyStopLossPriceToOpenOrderRow(Row& row, double price)
{
    row["stopLossPrice"] = price;
    row["sl"] = price;
    if (price > 0) {
        row["slTriggerPx"] = price;
        if (!present(row, "slOrdPx"))
            row["slOrdPx"] = "-1";
    } else {
        row["slTriggerPx"] = 0;
        row["slOrdPx"] = 0;
    }
}

// positionSide decides when it names a direction; BOTH, blank or anything else leaves it to the
// order side, where BUY means LONG and SELL means SHORT.
QString resolvePositionKeySide(const QString& positionSide, const QString& side)
{
    const QString ps = positionSide.trimmed().toUpper();
    if (ps == QLatin1String("LONG") || ps == QLatin1String("SHORT"))
        return ps;
    const QString s = side.trimmed().toUpper();
    if (s == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (s == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    return {};
}

double resolveTradeLineOpenOrderPriceForModify(const Row& row)
{
    return firstPositive(row, {"price", "orderPrice", "orderPx", "ordPx", "px"});
}

// An explicit stop or trigger price comes first. Failing that, a single protective price stands
// in: with a take-profit of 110 and no stop the answer is 110. With both 110 and 90 set it is 0,
// as neither can be called the one trigger of the row.
double resolveTradeLineOpenOrderTriggerPriceForModify(const Row& row)
{
    if (num(row, "stopPrice") > 0)
        return num(row, "stopPrice");
    if (num(row, "triggerPrice") > 0)
        return num(row, "triggerPrice");
    const double tp = resolveInlineTakeProfitPrice(row);
    const double sl = resolveInlineStopLossPrice(row);
    if (tp > 0 && !(sl > 0))
        return tp;
    if (sl > 0 && !(tp > 0))
        return sl;
    return 0.0;
}

// The first non-null field is used, so an empty "type" hides a filled "orderType" and the result
// is empty.
QString typeOrOrderType(const Row& row)
{
    return firstPresentText(row, {"type", "orderType"}).trimmed().toUpper();
}

bool isTriggerSlotRow(const Row& row)
{
    const OrderRowExchange* exchange = orderRowExchangeOf(row);
    return exchange && exchange->keysTriggerOrderBySlot(row);
}

// A fixed number of decimals makes equal amounts equal as text: 0.1 and 0.10 both give
// "0.100000000000". Amounts that are not positive all become "0".
QString formatBinanceSpotTriggerSlotNumber(double v)
{
    return v > 0 ? QString::number(v, 'f', 12) : QStringLiteral("0");
}

// Describes the order by what it asks for instead of by an id: symbol, side, type, quantity and
// limit price. For a BUY of 0.5 with no type and no price, the part after the symbol is
// "BUY:TRIGGER:0.500000000000:0". The trigger price is not in it, so rows that differ in that
// alone share a token.
QString resolveBinanceSpotTriggerSlotToken(const Row& row)
{
    if (!isTriggerSlotRow(row))
        return {};
    const QString symbol = symbolKey(row);
    if (symbol.isEmpty())
        return {};
    QString type = typeOrOrderType(row);
    if (type.isEmpty())
        type = QStringLiteral("TRIGGER");
    const double qty = firstPositive(row, {"baseQty", "qty", "origQty", "quantity", "inputQuantity"});
    return QStringList{QStringLiteral("binance-spot-trigger-slot"), symbol, upperTrimmed(row, "side"), type,
                       formatBinanceSpotTriggerSlotNumber(qty),
                       formatBinanceSpotTriggerSlotNumber(resolveTradeLineOpenOrderPriceForModify(row))}
        .join(u':');
}

// Joins real ids with the slot token, so rows can meet by either. Code that needs to know whether
// a match rests on more than the slot must look at the shared tokens itself, as the de-duplication
// does.
TokenSet resolveBinanceSpotTriggerIdentityTokens(const Row& row)
{
    TokenSet out;
    for (auto k : {"groupKey", "clientAlgoId", "algoClOrdId", "clOrdId", "clientOrderId", "algoId", "ordId", "orderId"}) {
        const QString t = trimmed(row, k);
        if (t.isEmpty())
            continue;
        out.insert(t);
        // A key such as "group:abc" is also entered as "abc", so it meets rows that hold the bare
        // form. The size test keeps a lone "group:" from adding an empty token that would join
        // unrelated rows.
        if (t.startsWith(QLatin1String("group:")) && t.size() > 6)
            out.insert(t.mid(6));
    }
    const QString slot = resolveBinanceSpotTriggerSlotToken(row);
    if (!slot.isEmpty())
        out.insert(slot);
    return out;
}

// Needs ids on both sides; without them the answer is "not known to differ". The sets are compared
// whole, so {7, abc} against {7} counts as different although they share the 7.
bool hasDifferentBinanceSpotTriggerServerIdentity(const Row& a, const Row& b)
{
    const TokenSet ia = tokensOf(a, {"orderId", "ordId", "clientOrderId", "clOrdId"});
    const TokenSet ib = tokensOf(b, {"orderId", "ordId", "clientOrderId", "clOrdId"});
    if (ia.isEmpty() || ib.isEmpty())
        return false;
    return ia != ib;
}

// The symbol is compared directly with symbolKey(row), so the caller must pass it in that
// normalized form.
bool isSameBinanceSpotTriggerTradeLineSlot(const Row& row, const TokenSet& tokens, const QString& symbol)
{
    if (symbolKey(row) != symbol || !isTriggerSlotRow(row))
        return false;
    return shareToken(resolveBinanceSpotTriggerIdentityTokens(row), tokens);
}

// --- merging and de-duplication -------------------------------------------------

namespace {

// Whether the value's text, trimmed, is not empty (as `!trimmed(row, key).isEmpty()`), without
// building the text when its bytes tell.
bool hasText(const Row& row, std::string_view key)
{
    const Json* v = get(row, key);
    if (!v)
        return false;
    switch (v->kind()) {
    case boost::json::kind::string: {
        bool other = false;
        for (const char c : view(v->get_string())) {
            // An ASCII byte other than a space or one of the blanks 0x09 to 0x0d proves that there
            // is text. A byte from 0x80 up proves nothing, as it may belong to a wide space that
            // trimming drops, so it just calls for the slow check at the end.
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80)
                other = true;
            else if (u != 0x20 && (u < 0x09 || u > 0x0d))
                return true;
        }
        return other && !JsonRead::asStr(*v).trimmed().isEmpty();
    }
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
    case boost::json::kind::bool_: return true;
    default: return false;
    }
}

} // namespace

// Treat a as the held row and b as the newer one: b's values win, and then what b left blank is
// put back from a. The cleared callback is asked, with true for take-profit and false for
// stop-loss, before a price is put back; answering true lets the empty leg stand. Keys that b
// lacks survive from a, local flags included, and dropStaleLocalFlags removes those.
Row mergeOrderRowsPreferRich(const Row& a, const Row& b, const ClearProtection& cleared)
{
    Row out(a);
    // The kind is compared along with the value because Boost.JSON calls a signed and an unsigned
    // integer of the same value equal. Without that test the row could keep the older kind.
    for (const auto& kv : b) {
        // A value already held is left in place (the same row as writing it again).
        if (const Json* held = out.if_contains(kv.key()); held && held->kind() == kv.value().kind() && *held == kv.value())
            continue;
        out[kv.key()] = kv.value();
    }
    // A blank id in the newer row means that it did not say, not that the id is gone. Losing it
    // would change the row's key and break later matching.
    for (auto k : {"orderId", "clientOrderId", "algoId", "clientAlgoId", "planType", "orderFilter", "triggerDirection"}) {
        if (hasText(a, k) && !hasText(b, k))
            out[k] = *get(a, k);
    }
    // Has to follow the step above, which would otherwise leave the old orderId on an order that
    // now lives under a new client id. The client id is taken from b even when missing, as null,
    // so that the old one cannot linger either.
    if (isTrue(b, "__localOptimisticAmend") && amendsByNewClientId(b) && hasText(b, "__localNewClientOid")) {
        out["orderId"] = "";
        const Json* cid = get(b, "clientOrderId");
        out["clientOrderId"] = cid ? *cid : Json(nullptr);
        out["__localNewClientOid"] = *get(b, "__localNewClientOid");
    }
    const double aTp = num(a, "takeProfitPrice");
    // A zero in the newer row does not remove a protective price by itself. With 110 held and 0
    // incoming, 110 is written back under its several names unless the callback says that the leg
    // was cleared.
    if (aTp > 0 && !(num(b, "takeProfitPrice") > 0) && !(cleared && cleared(true, out)))
        applyTakeProfitPriceToOpenOrderRow(out, aTp);
    const double aSl = num(a, "stopLossPrice");
    if (aSl > 0 && !(num(b, "stopLossPrice") > 0) && !(cleared && cleared(false, out)))
        applyStopLossPriceToOpenOrderRow(out, aSl);
    // Put back as a number, even if the held row stored it as text.
    for (auto k : {"triggerPrice", "stopPrice", "quoteQty", "quoteExecutedQty"}) {
        const double x = num(a, k);
        if (x > 0 && !(num(b, k) > 0))
            out[k] = x;
    }
    const QString la = trimmed(a, "typeLabel");
    if (!la.isEmpty()) {
        const QString lb = trimmed(b, "typeLabel");
        bool rich = false;
        for (auto key : {"take_profit_label", "stop_loss_label", "conditional_keyword", "plan_keyword"}) {
            // An empty text would be found in every label and make each of them look rich, so a
            // keyword without a translation is skipped.
            const QString t = lookUpText(QString::fromLatin1(key));
            if (!t.isEmpty() && la.contains(t))
                rich = true;
        }
        // A label naming a conditional or protective order is kept over a blank one or the plain
        // market or limit word. Another label in the newer row is taken to be as good and wins.
        if (rich && (lb.isEmpty() || lb == lookUpText(QStringLiteral("market_keyword")) ||
                     lb == lookUpText(QStringLiteral("limit_keyword"))))
            setText(out, "typeLabel", la);
    }
    // These two flags can just rise in a merge: once the held row is a plan or algo order, a newer
    // row that omits the flag or says false does not turn it off.
    if (isTrue(a, "isPlan") && !isTrue(b, "isPlan"))
        out["isPlan"] = true;
    if (isTrue(a, "isAlgo") && !isTrue(b, "isAlgo"))
        out["isAlgo"] = true;
    return out;
}

bool isOrderProgressKey(std::string_view key)
{
    static constexpr std::string_view keys[] = {"status",   "executedQty", "filledQty",  "cumQty",
                                                "cumQuote", "avgPrice",    "updateTime", "uTime"};
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

namespace {

// The times count as order progress but not as a patch, so a row whose updateTime moved is left to
// the full merge.
bool isPatchKey(std::string_view key)
{
    return isOrderProgressKey(key) && key != "updateTime" && key != "uTime";
}

// Whether the merge writes an amend's new client id or drops a stale local flag.
bool mergeChangesLocalFlags(const Row& held, const Row& incoming)
{
    // These tests repeat the conditions in mergeOrderRowsPreferRich and dropStaleLocalFlags and
    // have to change together with them. If they fall behind, a patch would be applied where flags
    // or ids also had to change.
    if (isTrue(incoming, "__localOptimisticAmend") && amendsByNewClientId(incoming) &&
        hasText(incoming, "__localNewClientOid"))
        return true;
    // The presence of the held key counts, not its value, because dropStaleLocalFlags erases the
    // key even when it holds false.
    if (held.contains("__localOptimisticAmend") && !isTrue(incoming, "__localOptimisticAmend"))
        return true;
    if (held.contains("__cancelOutcomeUnknown") && !isTrue(incoming, "__cancelOutcomeUnknown"))
        return true;
    return (held.contains("__localOptimisticSubmit") || held.contains("__localOptimisticSubmitAt")) &&
           !isTrue(incoming, "__localOptimisticSubmit");
}

// Rows of one mapper hold their keys in one order. When `incoming` holds the held keys in their
// places, its values that differ are the patch; `shape` says whether they did.
std::optional<Row> sameShapePatch(const Row& held, const Row& incoming, bool& shape)
{
    // There are three outcomes. With shape false the rows could not be compared in step and the
    // caller takes the slower way. With shape true, an empty optional means the full merge is
    // needed, and a returned row is the patch, itself empty when nothing changed.
    shape = false;
    if (held.size() != incoming.size())
        return std::nullopt;
    Row patch;
    bool local = false;
    bool label = false;
    // Walks both rows in step, which works because a Boost.JSON object is iterated in its stored
    // order. The first key out of place ends the attempt with shape still false.
    for (auto h = held.begin(), i = incoming.begin(); i != incoming.end(); ++h, ++i) {
        const std::string_view key = i->key();
        if (h->key() != key)
            return std::nullopt;
        local = local || key.starts_with("__local");
        label = label || key == "typeLabel";
        if (h->value().kind() == i->value().kind() && h->value() == i->value())
            continue;
        // A changed value outside the progress fields settles the matter: the slower way would
        // refuse it too, so shape is set to spare the caller that second walk.
        if (!isPatchKey(key)) {
            shape = true;
            return std::nullopt;
        }
        patch[key] = i->value();
    }
    shape = true;
    // Every other held value is repeated, so the values the merge keeps from the held row are in
    // place; only local flags and the label can make it write more.
    if (local && mergeChangesLocalFlags(held, incoming))
        return std::nullopt;
    // The merge may write the label back in trimmed form. That changes nothing when the held label
    // is a string without outer blanks; otherwise the merge has to do it.
    if (label && hasText(held, "typeLabel")) {
        const Json* v = get(held, "typeLabel");
        if (!v->is_string() || fromJsonString(v->get_string()) != trimmed(held, "typeLabel"))
            return std::nullopt;
    }
    return patch;
}

} // namespace

// Tells whether merging incoming into held would do no more than change a few progress fields, and
// returns those. No value means "run the full merge", while an empty row means "nothing to do";
// the two must not be confused. If status goes from NEW to PARTIALLY_FILLED and the other values
// repeat, the patch holds the status alone.
std::optional<Row> progressPatchOf(const Row& held, const Row& incoming)
{
    bool shape = false;
    std::optional<Row> fast = sameShapePatch(held, incoming, shape);
    if (shape)
        return fast;
    // Every value the merge writes from `incoming`: any but a progress value (or a time) is left to it.
    Row patch;
    for (const auto& kv : incoming) {
        const Json* h = held.if_contains(kv.key());
        if (h && h->kind() == kv.value().kind() && *h == kv.value())
            continue;
        if (!isPatchKey(kv.key()))
            return std::nullopt;
        patch[kv.key()] = kv.value();
    }
    // Every other key of `incoming` repeats the held value, so the values kept from the held row are
    // already in place; what remains is what the merge adds beyond `incoming`'s values.
    if (mergeChangesLocalFlags(held, incoming))
        return std::nullopt;
    // None of these is a progress field, so a value named by both rows is equal by now, and this
    // fires when incoming lacks the key. The merge would then write the price again as a number
    // and, for the two protective legs, set their other fields too.
    for (auto k : {"takeProfitPrice", "stopLossPrice", "triggerPrice", "stopPrice", "quoteQty", "quoteExecutedQty"})
        if (num(held, k) > 0 && !(num(incoming, k) > 0))
            return std::nullopt;
    if (const Json* label = get(held, "typeLabel"); label && hasText(held, "typeLabel")) {
        // The label is written again, trimmed, unless `incoming` names it too (as held, untrimmed or not
        // a text it may differ).
        if (!incoming.contains("typeLabel") || !label->is_string() ||
            fromJsonString(label->get_string()) != trimmed(held, "typeLabel"))
            return std::nullopt;
    }
    for (auto k : {"isPlan", "isAlgo"})
        if (isTrue(held, k) && !isTrue(incoming, k))
            return std::nullopt;
    return patch;
}

// Run this after a merge, which carries the held row's flags over. Each flag lives on just while
// the incoming row repeats it as true, and the submit time goes together with its flag.
void dropStaleLocalFlags(Row& merged, const Row& incoming)
{
    if (!isTrue(incoming, "__localOptimisticAmend"))
        eraseKey(merged, "__localOptimisticAmend");
    if (!isTrue(incoming, "__cancelOutcomeUnknown"))
        eraseKey(merged, "__cancelOutcomeUnknown");
    if (!isTrue(incoming, "__localOptimisticSubmit")) {
        eraseKey(merged, "__localOptimisticSubmit");
        eraseKey(merged, "__localOptimisticSubmitAt");
    }
}

// The time part is capped at 999999, which a present-day millisecond time exceeds, so it merely
// parts dated rows from undated ones and the flags decide between dated rows. A dated amended row
// scores 1999999, a dated submitted one 1499999 and a dated one without flags 999999.
std::int64_t scoreBinanceSpotTriggerOpenOrderDedupWinner(const Row& row)
{
    std::int64_t score = 0;
    if (isTrue(row, "__localOptimisticAmend"))
        score += 1000000;
    if (isTrue(row, "__localOptimisticSubmit"))
        score += 500000;
    if (isTrue(row, "__preserveDuringTradeLineResubmit"))
        score += 250000;
    return score + std::clamp<std::int64_t>(resolveTimeValue(row), 0, 999999);
}

// Answers whether c should replace the current winner w. When their ids differ and just one of
// them is marked for preservation, the unmarked one wins, so the row held over during a resubmit
// gives way. Otherwise the score decides, and a tie goes to c, the later row.
bool shouldPreferBinanceSpotTriggerOpenOrderDedupCandidate(const Row& w, const Row& c)
{
    const bool pw = isTrue(w, "__preserveDuringTradeLineResubmit");
    const bool pc = isTrue(c, "__preserveDuringTradeLineResubmit");
    if (hasDifferentBinanceSpotTriggerServerIdentity(w, c) && pw != pc)
        return !pc;
    return scoreBinanceSpotTriggerOpenOrderDedupWinner(c) >= scoreBinanceSpotTriggerOpenOrderDedupWinner(w);
}

// Collects rows that share a token into groups and keeps one winner per group; the losers' fields
// are dropped, not merged. The output order changes: rows without tokens come first in their old
// order, then the winners in the order their groups were opened. The groups point into the rows
// passed in, which stay untouched throughout.
Rows deduplicateBinanceSpotTriggerOpenOrders(const Rows& rows)
{
    struct Group
    {
        TokenSet tokens;
        std::vector<const Row*> members;
        const Row* winner;
    };
    Rows plain;
    std::vector<Group> groups;
    QHash<QString, std::vector<std::size_t>> groupOfToken;
    for (const auto& row : rows) {
        TokenSet tokens;
        if (isTriggerSlotRow(row))
            tokens = resolveBinanceSpotTriggerIdentityTokens(row);
        if (tokens.isEmpty()) {
            plain.push_back(row);
            continue;
        }
        // Groups sharing a token, in the order they were opened.
        std::vector<std::size_t> sharing;
        for (const QString& t : tokens) {
            const auto it = groupOfToken.constFind(t);
            if (it != groupOfToken.constEnd())
                for (std::size_t gi : *it)
                    if (std::find(sharing.begin(), sharing.end(), gi) == sharing.end())
                        sharing.push_back(gi);
        }
        // A hash set hands out its tokens in no fixed order. Sorting makes the result repeatable
        // and lets the group opened first be tried first.
        std::sort(sharing.begin(), sharing.end());
        Group* into = nullptr;
        std::size_t intoIndex = 0;
        for (std::size_t gi : sharing) {
            Group& g = groups[gi];
            // Two exchange orders that only look alike (same slot, different ids, neither
            // written locally) are two orders, not one.
            TokenSet shared = g.tokens;
            shared.intersect(tokens);
            const QString slot = resolveBinanceSpotTriggerSlotToken(row);
            // True when the two have nothing in common but the slot token, meaning equal symbol,
            // side, type, quantity and price with no id to confirm it.
            const bool onlySlot = shared.size() == 1 && shared.contains(slot);
            if (onlySlot) {
                bool conflict = false;
                for (const Row* m : g.members)
                    if (!hasLocalFlag(*m) && !hasLocalFlag(row) && hasDifferentBinanceSpotTriggerServerIdentity(*m, row))
                        conflict = true;
                // A conflict rules out this group alone. The next one sharing a token is tried,
                // and if none accepts the row it opens its own.
                if (conflict)
                    continue;
            }
            // The first group that accepts the row takes it. Further groups sharing a token with
            // the row are not joined together by it.
            into = &g;
            intoIndex = gi;
            break;
        }
        if (!into) {
            // The size before the push is the index the new group will get, so the tokens must be
            // registered first.
            for (const QString& t : tokens)
                groupOfToken[t].push_back(groups.size());
            groups.push_back(Group{tokens, {&row}, &row});
            continue;
        }
        // Has to run before the sets are united; afterwards each token would seem known already
        // and none would be registered for later rows.
        for (const QString& t : tokens)
            if (!into->tokens.contains(t))
                groupOfToken[t].push_back(intoIndex);
        into->tokens.unite(tokens);
        into->members.push_back(&row);
        if (shouldPreferBinanceSpotTriggerOpenOrderDedupCandidate(*into->winner, row))
            into->winner = &row;
    }
    if (groups.empty())
        return plain;
    for (const auto& g : groups)
        plain.push_back(*g.winner);
    return plain;
}

// --- positions -------------------------------------------------------------------

namespace {

// What the row's exchange holds apart in positions of one contract and side ("" for most rows, so
// their keys stay as they are).
QString positionSlotSuffix(const Row& row)
{
    const OrderRowExchange* exchange = orderRowExchangeOf(row);
    return exchange ? exchange->positionSlotSuffix(row) : QString();
}

} // namespace

// Gives the size without its sign, so a quantity of -2 counts as 2; the direction has to be read
// from the side fields.
double positionQty(const Row& row)
{
    return std::fabs(num(row, "qty"));
}

QString resolveLongShort(const QString& side)
{
    const QString s = side.trimmed().toUpper();
    if (s == QLatin1String("LONG") || s == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (s == QLatin1String("SHORT") || s == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    return {};
}

// A positionSide of BOTH, or one that is blank, resolves to nothing and so leaves the choice to
// "side", where BUY and LONG mean the same.
QString resolveFuturesPositionSlotSideKey(const Row& row)
{
    const QString ps = resolveLongShort(text(row, "positionSide"));
    return ps.isEmpty() ? resolveLongShort(text(row, "side")) : ps;
}

// The symbol must be known and equal on both sides, and the exchange's slot suffix must match
// exactly. Platform, mode and side separate the rows just when both are known and differ.
bool isSameFuturesPositionSlot(const Row& a, const Row& b)
{
    const QString pa = platformOf(a);
    const QString pb = platformOf(b);
    if (!pa.isEmpty() && !pb.isEmpty() && pa != pb)
        return false;
    const QString sa = symbolKey(a);
    const QString sb = symbolKey(b);
    if (sa.isEmpty() || sb.isEmpty() || sa != sb)
        return false;
    const QString ma = firstPresentText(a, {"productType", "mode"}).trimmed().toUpper();
    const QString mb = firstPresentText(b, {"productType", "mode"}).trimmed().toUpper();
    if (!ma.isEmpty() && !mb.isEmpty() && ma != mb)
        return false;
    if (positionSlotSuffix(a) != positionSlotSuffix(b))
        return false;
    const QString ka = resolveFuturesPositionSlotSideKey(a);
    const QString kb = resolveFuturesPositionSlotSideKey(b);
    if (!ka.isEmpty() && !kb.isEmpty())
        return ka == kb;
    // Reached when at least one row names no direction. A match then needs the exchange to call
    // one of the rows a one-way position; in hedge mode a LONG and a SHORT can exist side by side,
    // so a guess could join the wrong ones.
    const OrderRowExchange* exchange = orderRowExchange(pa.isEmpty() ? pb : pa);
    return exchange && (exchange->isOneWayPosition(a) || exchange->isOneWayPosition(b));
}

// A reported row beats an optimistic one whatever their times. Between two of the same kind the
// later time wins, and a tie goes to b. The winner is laid over the other row, so fields it lacks
// are kept from the loser.
Row mergeFuturesPositionRowsPreferReal(const Row& a, const Row& b)
{
    const bool oa = isTrue(a, "__optimisticPosition");
    const bool ob = isTrue(b, "__optimisticPosition");
    const Row* winner;
    const Row* base;
    if (oa == ob) {
        const bool aWins = resolveTimeValue(a) > resolveTimeValue(b);
        winner = aWins ? &a : &b;
        base = aWins ? &b : &a;
    } else {
        winner = oa ? &b : &a;
        base = oa ? &a : &b;
    }
    Row out(*base);
    for (const auto& kv : *winner)
        out[kv.key()] = kv.value();
    // The laid-over row started from the loser, whose optimistic mark would otherwise stay on a
    // position that is now real.
    if (!isTrue(*winner, "__optimisticPosition")) {
        eraseKey(out, "__optimisticPosition");
        eraseKey(out, "__optimisticPositionAt");
    }
    // A winner without a direction must not wipe out a known one, since the side is part of the
    // position's key. A blank or BOTH positionSide is replaced by the other row's, but a side the
    // winner does name is left alone.
    if (resolveFuturesPositionSlotSideKey(*winner).isEmpty() && !resolveFuturesPositionSlotSideKey(*base).isEmpty()) {
        if (trimmed(out, "side").isEmpty() && get(*base, "side"))
            out["side"] = *get(*base, "side");
        const QString ps = upperTrimmed(out, "positionSide");
        if ((ps.isEmpty() || ps == QLatin1String("BOTH")) && get(*base, "positionSide"))
            out["positionSide"] = *get(*base, "positionSide");
    }
    return out;
}

// Merges repeated rows into the place of the first one, so the order of the list is kept. Rows
// without a symbol are passed on unmerged. A later row is compared with the merged result so far,
// not with the original rows, so a side learned from one duplicate helps to place the next.
Rows deduplicateFuturesPositionRows(const Rows& rows)
{
    if (rows.size() <= 1)
        return rows;
    Rows kept;
    kept.reserve(rows.size());
    QHash<QString, std::vector<std::size_t>> bySymbol;
    for (const auto& row : rows) {
        const QString sym = symbolKey(row);
        bool merged = false;
        if (!sym.isEmpty()) {
            for (std::size_t i : bySymbol[sym])
                if (isSameFuturesPositionSlot(kept[i], row)) {
                    kept[i] = mergeFuturesPositionRowsPreferReal(kept[i], row);
                    merged = true;
                    break;
                }
        }
        if (!merged) {
            if (!sym.isEmpty())
                bySymbol[sym].push_back(kept.size());
            kept.push_back(row);
        }
    }
    return kept;
}

// positionSide may use either wording, but the fallback accepts just BUY and SELL: a blank
// positionSide with side "LONG" gives an empty result.
QString resolveRecentFuturesPositionSideKey(const QString& positionSide, const QString& side)
{
    const QString ps = positionSide.trimmed().toUpper();
    if (ps == QLatin1String("LONG") || ps == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (ps == QLatin1String("SHORT") || ps == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    const QString s = side.trimmed().toUpper();
    if (s == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (s == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    return {};
}

// Gives account, symbol and LONG or SHORT joined by "|". If one part is missing the result is
// empty, which keeps an incomplete key from matching unrelated closes.
QString resolveRecentFuturesPositionCloseKey(const QString& accountKey, const QString& positionSide,
                                             const QString& side, const QString& symbol)
{
    const QString acc = accountKey.trimmed();
    const QString sym = GeneralUtils::normalizeSymbolPair(symbol).toUpper();
    const QString sideKey = resolveRecentFuturesPositionSideKey(positionSide, side);
    if (acc.isEmpty() || sym.isEmpty() || sideKey.isEmpty())
        return {};
    return acc % u'|' % sym % u'|' % sideKey;
}

// The side is kept as the row words it and is not translated: positionSide LONG gives "LONG",
// while positionSide BOTH with side BUY gives "BUY". The same position in the two wordings thus
// has two keys. The TP/SL capture and the position cue keys build on this text, so changing its
// form affects them too.
QString resolvePositionAudioKey(const Row& row)
{
    const QString symbol = symbolKey(row);
    if (symbol.isEmpty())
        return {};
    QString side = upperTrimmed(row, "positionSide");
    if (side.isEmpty() || side == QLatin1String("BOTH") || side == QLatin1String("NET"))
        side = upperTrimmed(row, "side");
    const QString product = firstPresentText(row, {"productType", "mode"}).trimmed().toUpper();
    return symbol % u'|' % side % u'|' % product % positionSlotSuffix(row);
}

// --- open-order preservation ---------------------------------------------------

bool isRecentFuturesOpenOrderSystemRow(const Row& row, std::int64_t now)
{
    // The exchange can hold a row by its own rule, whatever the flags and times below say.
    if (const OrderRowExchange* exchange = orderRowExchangeOf(row); exchange && exchange->isLocallyHeldOpenOrder(row, now))
        return true;
    if (!isTrue(row, "__localOptimisticSubmit") && !isTrue(row, "__localOptimisticAmend") &&
        !isTrue(row, "isPendingModify"))
        return false;
    // The moment of the local action comes before the times that may have been reported later, so
    // the window runs from the submit or amend itself.
    const Json* v = firstPresent(row, {"__localOptimisticSubmitAt", "__localOptimisticAmendAt", "updateTime", "time"});
    const std::int64_t t = v ? parseTimeToInt(*v) : 0;
    // Under 20 seconds old counts as recent. An unknown time (0) does not, while a time ahead of
    // now gives a negative age and does.
    return t >= 1 && now - t < 20000;
}

// Goes from proof to likeness: equal keys, then the exchanges' own tests, then a field by field
// check in which one known disagreement parts the rows. Missing fields do not count against a
// match, so two rows that share a symbol and state little else are taken as the same slot.
bool isSameFuturesOpenOrderSystemSlot(const Row& a, const Row& b)
{
    if (sameOrderKey(a, b))
        return true;
    if (isSameHtxOrderIdentity(a, b) || isSameHtxOrderByWeakSignature(a, b) || isSameOkxOrderIdentity(a, b) ||
        isSameBybitOrderIdentity(a, b) || isSameBitgetOptimisticAmendSlot(a, b))
        return true;
    const QString pa = platformOf(a);
    const QString pb = platformOf(b);
    if (!pa.isEmpty() && !pb.isEmpty() && pa != pb)
        return false;
    const QString sa = symbolKey(a);
    if (sa.isEmpty() || sa != symbolKey(b))
        return false;
    // Two rows carrying different exchange order ids are two orders.
    const QString ia = trimmed(a, "orderId");
    const QString ib = trimmed(b, "orderId");
    if (!ia.isEmpty() && !ib.isEmpty() && ia != ib)
        return false;
    if (!sameOptionalText(a, b, "side") || !sameOptionalText(a, b, "positionSide"))
        return false;
    // Unlike the fields around it this one has no "unknown": a row without the flags counts as a
    // plain order and is kept apart from a conditional one.
    if (isAlgoOrPlan(a) != isAlgoOrPlan(b))
        return false;
    if (bothPositiveAndFar(firstPresentNum(a, {"baseQty", "qty"}), firstPresentNum(b, {"baseQty", "qty"})))
        return false;
    if (bothPositiveAndFar(firstPresentNum(a, {"price", "orderPrice", "ordPx"}),
                           firstPresentNum(b, {"price", "orderPrice", "ordPx"})))
        return false;
    if (bothPositiveAndFar(firstPresentNum(a, {"stopPrice", "triggerPrice", "triggerPx"}),
                           firstPresentNum(b, {"stopPrice", "triggerPrice", "triggerPx"})))
        return false;
    const QString ta = typeOrOrderType(a);
    const QString tb = typeOrOrderType(b);
    if (!ta.isEmpty() && !tb.isEmpty())
        return ta == tb;
    return true;
}

// Keeps a marked row for under 20 seconds, by resolveTimeValue. A marked row without a readable
// time is not kept, so it cannot stay on forever.
bool shouldPreserveBinanceSpotTriggerResubmitRow(const Row& row, std::int64_t now)
{
    if (!isTrue(row, "__preserveDuringTradeLineResubmit"))
        return false;
    const std::int64_t t = resolveTimeValue(row);
    return t > 0 && now - t < 20000;
}

bool shouldPreserveBinanceSpotOptimisticOrderListRow(const Row& row, std::int64_t now)
{
    const OrderRowExchange* exchange = orderRowExchangeOf(row);
    if (!exchange || !exchange->placesSpotOrderLists() || !isTrue(row, "__localOptimisticSubmit"))
        return false;
    const Json* grouped = get(row, "groupedOrders");
    // One sign of a list is enough, since a row may carry the flag, its members, the group key or
    // just one of the list ids.
    const bool isList = isTrue(row, "binanceSpotOrderList") ||
                        (grouped && grouped->is_array() && !grouped->get_array().empty()) ||
                        text(row, "groupKey").startsWith(QLatin1String("binance:spot:list:")) ||
                        !trimmed(row, "orderListId").isEmpty() || !trimmed(row, "listClientOrderId").isEmpty();
    if (!isList)
        return false;
    // A missing submit time falls back to updateTime, but a stored null does not: it reads as 0
    // and the row is not preserved.
    const Json* v = get(row, "__localOptimisticSubmitAt");
    if (!v)
        v = get(row, "updateTime");
    const std::int64_t t = v ? parseTimeToInt(*v) : 0;
    return t > 0 && now - t < 20000;
}

// --- position TP/SL ----------------------------------------------------------------

double resolvePositionTakeProfitPrice(const Row& row)
{
    // Reads just the position's own fields; attached algo orders are not searched, unlike in
    // resolveInlineTakeProfitPrice.
    return firstPositive(row, {"takeProfitPrice", "tpOrdPx", "tpTriggerPx", "tp"});
}

double resolvePositionStopLossPrice(const Row& row)
{
    return firstPositive(row, {"stopLossPrice", "slTriggerPx", "slOrdPx", "sl"});
}

// The four names are written together so that a later read cannot pick up an old price from one of
// them. Negative prices and NaN are stored as 0, and no placeholder is used, in contrast to the
// order-row version.
void setPositionTakeProfitPrice(Row& row, double price)
{
    const double v = price > 0 ? price : 0.0;
    for (auto k : {"takeProfitPrice", "tp", "tpOrdPx", "tpTriggerPx"})
        row[k] = v;
}

void setPositionStopLossPrice(Row& row, double price)
{
    const double v = price > 0 ? price : 0.0;
    for (auto k : {"stopLossPrice", "sl", "slTriggerPx", "slOrdPx"})
        row[k] = v;
}

void setPositionTpSlPrice(Row& row, bool isTakeProfit, double price)
{
    if (isTakeProfit)
        setPositionTakeProfitPrice(row, price);
    else
        setPositionStopLossPrice(row, price);
}

// The ids and the unknown marks go with the prices. Left behind, an id would still tie the
// position to a protective order that it no longer shows.
void clearPositionTpSl(Row& row)
{
    setPositionTakeProfitPrice(row, 0.0);
    setPositionStopLossPrice(row, 0.0);
    for (auto k : {"tpAlgoId", "tpClientAlgoId", "slAlgoId", "slClientAlgoId", "tpOutcomeUnknown", "slOutcomeUnknown"})
        eraseKey(row, k);
}

// Brings positions to the BUY or SELL wording: LONG becomes BUY and SHORT becomes SELL, and
// otherwise the side itself is used. A hedge-mode long and a one-way BUY thus get the same key,
// the form into which the orders are translated below.
QString positionSideKey(const Row& row)
{
    const QString ps = text(row, "positionSide").toUpper();
    if (ps == QLatin1String("LONG"))
        return QStringLiteral("BUY");
    if (ps == QLatin1String("SHORT"))
        return QStringLiteral("SELL");
    return text(row, "side").toUpper();
}

// Works in three passes: note each position's entry price and sides, choose the best protective
// prices per symbol and side from the orders, then write them to the matching positions. Positions
// without such an order keep what they hold; nothing is cleared here, so a caller wanting old
// prices gone must clear them first.
void applyFuturesTpSlFromOpenOrders(Rows& positions, const Rows& openOrders)
{
    if (positions.empty() || openOrders.empty())
        return;
    auto symKey = [](const Row& r) { return GeneralUtils::normalizeSymbolPair(text(r, "symbol")).toUpper(); };
    QHash<QString, double> entry;
    QHash<QString, QStringList> sides;
    for (const auto& p : positions) {
        const QString s = symKey(p);
        const QString side = positionSideKey(p);
        if (s.isEmpty() || side.isEmpty())
            continue;
        const double e = num(p, "openAvgPrice");
        if (e > 0)
            entry[s + u'|' + side + positionSlotSuffix(p)] = e;
        // The distinct sides per symbol are kept so that a plan order without a direction can be
        // assigned when there is just one candidate.
        if (!sides[s].contains(side))
            sides[s].append(side);
    }
    struct Slot
    {
        double tp = 0, sl = 0;
        QString tpId, tpCid, slId, slCid;
        bool tpUnknown = false, slUnknown = false;  // taken from a leg whose outcome is unknown
    };
    QHash<QString, Slot> slotMap;
    for (const auto& o : openOrders) {
        double tp = num(o, "takeProfitPrice");
        double sl = num(o, "stopLossPrice");
        const OrderRowExchange* exchange = orderRowExchange(platformOf(o));
        const bool planOrAlgo = isTrue(o, "isPlan") || isTrue(o, "isAlgo");
        const bool closing = isTrue(o, "reduceOnly") || isTrue(o, "closePosition");
        const bool bitget = exchange && exchange->plansProtectPositions();
        // An order that would open or add to a position says nothing about protecting one, so it
        // is skipped unless it is marked as closing or is a plan on an exchange whose plans
        // protect positions.
        if (!(closing || (bitget && planOrAlgo)))
            continue;
        const QString s = symKey(o);
        if (s.isEmpty())
            continue;
        QString posSide = text(o, "positionSide").toUpper();
        const QString orderSide = text(o, "side").toUpper();
        const bool oneWay = posSide.isEmpty() || posSide == QLatin1String("BOTH");
        // A plan that names no direction goes to the symbol's one open side, ahead of the reading
        // by order side below. With both a long and a short open this does not apply.
        if (bitget && planOrAlgo && oneWay && sides.value(s).size() == 1) {
            const QString only = sides.value(s).first();
            posSide = only == QLatin1String("BUY") ? QStringLiteral("LONG") : QStringLiteral("SHORT");
            qDebug().noquote() << "[TradeLine][debug][position-tpsl-sync][bitget-single-side] symbol=" + s +
                                      " orderSide=" + orderSide + " resolved=" + only;
        } else if (oneWay) {
            // A closing order trades against its position: a SELL closes a long and a BUY closes a
            // short. Side SELL with positionSide BOTH therefore ends up under the BUY key of the
            // long position.
            if (orderSide == QLatin1String("BUY"))
                posSide = QStringLiteral("SHORT");
            else if (orderSide == QLatin1String("SELL"))
                posSide = QStringLiteral("LONG");
        }
        QString sideKey = orderSide;
        if (posSide == QLatin1String("LONG"))
            sideKey = QStringLiteral("BUY");
        else if (posSide == QLatin1String("SHORT"))
            sideKey = QStringLiteral("SELL");
        // A plan without a protective type may carry its price in the wrong leg, so the entry
        // price decides. For a long entered at 100, a stop of 110 lies in profit and becomes the
        // take-profit, and a take-profit of 95 becomes the stop; for a short it is the other way
        // round. Without a known entry, or with both legs set, nothing is swapped.
        const QString planType = trimmed(o, "planType").toLower();
        if (bitget && planOrAlgo && (planType.isEmpty() || planType == QLatin1String("normal_plan")) &&
            !sideKey.isEmpty()) {
            const double e = entry.value(s + u'|' + sideKey + positionSlotSuffix(o), 0.0);
            if (e > 0) {
                const bool isLong = sideKey == QLatin1String("BUY");
                if (!(tp > 0) && sl > 0 && (isLong ? sl > e : sl < e)) {
                    tp = sl;
                    sl = 0;
                } else if (!(sl > 0) && tp > 0 && (isLong ? tp < e : tp > e)) {
                    sl = tp;
                    tp = 0;
                }
            }
        }
        if ((!(tp > 0) && !(sl > 0)) || sideKey.isEmpty())
            continue;
        Slot& slot = slotMap[s + u'|' + sideKey + positionSlotSuffix(o)];
        // The algo id identifies the order when it is not null, and otherwise the order id does.
        // The same rule holds for the client ids.
        const Json* idv = firstPresent(o, {"algoId"});
        const QString id = (idv ? JsonRead::asStr(*idv) : text(o, "orderId")).trimmed();
        const Json* cidv = firstPresent(o, {"clientAlgoId"});
        const QString cid = (cidv ? JsonRead::asStr(*cidv) : text(o, "clientOrderId")).trimmed();
        const bool isLong = sideKey == QLatin1String("BUY");
        const bool unknown = isTrue(o, "__outcomeUnknown");
        // Of several take-profits the one farthest into profit is shown: for a long, 120 replaces
        // 110; for a short, 80 replaces 90. An equal price leaves the first order in place.
        if (tp > 0 && (!(slot.tp > 0) || (isLong ? tp > slot.tp : tp < slot.tp))) {
            slot.tp = tp;
            slot.tpUnknown = unknown;
            if (!id.isEmpty())
                slot.tpId = id;
            if (!cid.isEmpty())
                slot.tpCid = cid;
        }
        // Of several stops the one farthest into loss is shown: for a long, 90 replaces 95, and
        // for a short 110 replaces 105.
        if (sl > 0 && (!(slot.sl > 0) || (isLong ? sl < slot.sl : sl > slot.sl))) {
            slot.sl = sl;
            slot.slUnknown = unknown;
            if (!id.isEmpty())
                slot.slId = id;
            if (!cid.isEmpty())
                slot.slCid = cid;
        }
    }
    if (slotMap.isEmpty())
        return;
    for (auto& p : positions) {
        const QString s = symKey(p);
        const QString side = positionSideKey(p);
        if (s.isEmpty() || side.isEmpty())
            continue;
        // The key must be put together just as in the passes above, slot suffix included, or
        // positions that the exchange holds apart would receive each other's prices.
        const auto it = slotMap.constFind(s + u'|' + side + positionSlotSuffix(p));
        if (it == slotMap.constEnd())
            continue;
        if (it->tp > 0)
            setPositionTakeProfitPrice(p, it->tp);
        if (it->sl > 0)
            setPositionStopLossPrice(p, it->sl);
        if (!it->tpId.isEmpty())
            setText(p, "tpAlgoId", it->tpId);
        if (!it->tpCid.isEmpty())
            setText(p, "tpClientAlgoId", it->tpCid);
        if (!it->slId.isEmpty())
            setText(p, "slAlgoId", it->slId);
        if (!it->slCid.isEmpty())
            setText(p, "slClientAlgoId", it->slCid);
        // The mark is raised here but not lowered; clearPositionTpSl is what removes it.
        if (it->tpUnknown)
            p["tpOutcomeUnknown"] = true;
        if (it->slUnknown)
            p["slOutcomeUnknown"] = true;
    }
}

std::int64_t resolvePositionTpSlProtectWindowMs(const Row& row)
{
    const OrderRowExchange* exchange = orderRowExchange(platformOf(row));
    return exchange ? exchange->positionTpSlProtectWindowMs() : 0;
}

// Without a named direction the meaning of the side depends on the order: a protective SELL guards
// a LONG, while a SELL that opens a position makes a SHORT.
QString resolveBitgetPositionProtectiveSideKey(bool isProtectiveOrder, const QString& positionSide, const QString& side)
{
    const QString ps = positionSide.trimmed().toUpper();
    if (ps == QLatin1String("LONG") || ps == QLatin1String("SHORT"))
        return ps;
    const QString s = side.trimmed().toUpper();
    if (s == QLatin1String("SELL"))
        return isProtectiveOrder ? QStringLiteral("LONG") : QStringLiteral("SHORT");
    if (s == QLatin1String("BUY"))
        return isProtectiveOrder ? QStringLiteral("SHORT") : QStringLiteral("LONG");
    return {};
}

// Takes a copy of the protective fields per position key, so they can be looked up again with
// findCaptured. Prices are stored as numbers, 0 when missing, and ids as trimmed text. If two rows
// share a key the later one replaces the earlier in its place.
CapturedTpSl captureExistingPositionTpSlByKey(const Rows& rows)
{
    CapturedTpSl out;
    for (const auto& r : rows) {
        const QString key = resolvePositionAudioKey(r);
        if (key.isEmpty())
            continue;
        Row c;
        const double tp = num(r, "takeProfitPrice");
        const double sl = num(r, "stopLossPrice");
        c["takeProfitPrice"] = tp;
        c["stopLossPrice"] = sl;
        bool anyId = false;
        for (auto k : {"tpAlgoId", "tpClientAlgoId", "slAlgoId", "slClientAlgoId"}) {
            const QString t = trimmed(r, k);
            anyId = anyId || !t.isEmpty();
            setText(c, k, t);
        }
        // A row with neither a positive price nor an id has nothing worth keeping, and leaving it
        // out lets findCaptured answer null for it.
        if (!(tp > 0) && !(sl > 0) && !anyId)
            continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == key; });
        if (it != out.end())
            it->second = std::move(c);
        else
            out.emplace_back(key, std::move(c));
    }
    return out;
}

// The pointer leads into the captured list and holds just as long as that list is neither changed
// nor destroyed. Null means that the key was not captured.
const Row* findCaptured(const CapturedTpSl& captured, const QString& key)
{
    for (const auto& [k, v] : captured)
        if (k == key)
            return &v;
    return nullptr;
}

// Shows at most the first six rows, in the form "BTCUSDT/LONG:tp=110.0/sl=90.0" joined by commas,
// so a long list cannot flood the log.
QString debugPositionTpSlSummary(const Rows& rows)
{
    if (rows.empty())
        return QStringLiteral("[]");
    QStringList parts;
    for (std::size_t i = 0; i < rows.size() && i < 6; ++i) {
        const Row& r = rows[i];
        const QString side = present(r, "positionSide") ? text(r, "positionSide") : text(r, "side");
        parts << text(r, "symbol") + u'/' + side + QStringLiteral(":tp=") +
                     shortestNumber(resolvePositionTakeProfitPrice(r)) + QStringLiteral("/sl=") +
                     shortestNumber(resolvePositionStopLossPrice(r));
    }
    return parts.join(u',');
}

// --- identity texts of the memories ------------------------------------------------

namespace {

QString memorySymbol(const Row& row)
{
    return normSymbol(row, {"symbol", "rawSymbol", "instId"});
}

// What every memory key of a row reads, read once: "account::platform::symbol" and "::side::type".
struct MemoryParts
{
    // The order of these fields matters: members are initialized as declared, and head is built
    // from platform and symbol, which must be ready by then.
    QString platform;
    QString symbol;
    QString head;
    QString tail;
    MemoryParts(const QString& accountKey, const Row& row)
        : platform(platformOf(row))
        , symbol(memorySymbol(row))
        , head(accountKey % u"::" % platform % u"::" % symbol)
        , tail(u"::" % upperTrimmed(row, "side") % u"::" % upperTrimmed(row, "type"))
    {
    }
};

// Wraps the middle part between the row's head and tail, giving
// "account::platform::symbol::middle::side::type". Side and type are part of the key, so a row
// whose type changes gets a new one.
QString memoryKey(const MemoryParts& p, QStringView middle)
{
    return p.head % u"::" % middle % p.tail;
}

QString memoryKey(const MemoryParts& p, QStringView kind, QStringView id)
{
    return p.head % u"::" % kind % u"::" % id % p.tail;
}

// Where the exchange keys by group, the legs of a group share one key. Otherwise the row's
// distinct ids are sorted and joined: orderId 42, ordId 42 and clientOrderId abc give "42|abc"
// whichever fields hold them. A row that gains an id later gets a different key, and one without
// ids gets a key with an empty middle.
QString audioKeyOf(const MemoryParts& p, const Row& row)
{
    if (keysByGroup(orderRowExchange(p.platform))) {
        const QString group = resolveOrderGroupKey(row);
        if (!group.isEmpty())
            return memoryKey(p, u"gk", group);
    }
    // Eight fields are read, so the inline room for eight is enough and the array needs no heap
    // memory.
    QVarLengthArray<QString, 8> ids;
    for (auto k : {"orderId", "clientOrderId", "orderLinkId", "algoId", "clientAlgoId", "ordId", "clOrdId", "algoClOrdId"}) {
        QString id = trimmed(row, k);
        if (!id.isEmpty() && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(std::move(id));
    }
    std::sort(ids.begin(), ids.end());
    QString list;
    for (const QString& id : ids) {
        if (!list.isEmpty())
            list += u'|';
        list += id;
    }
    return memoryKey(p, list);
}

QString legText(bool isTakeProfit)
{
    return isTakeProfit ? QStringLiteral("::TP") : QStringLiteral("::SL");
}

// Gives one key per kind of id instead of one for the whole set. A row known first by its client
// id still shares the "cid" key after it has gained an orderId, provided symbol, side and type are
// unchanged. Without account, platform or symbol there is no key.
QStringList lifecycleKeysOf(const QString& accountKey, const MemoryParts& p, const Row& row)
{
    if (accountKey.isEmpty() || p.platform.isEmpty() || p.symbol.isEmpty())
        return {};
    QStringList out;
    // The kind goes into the key so that an order id and a client id with the same text do not
    // meet.
    auto add = [&](QStringView kind, const Json* v) {
        const QString id = v ? JsonRead::asStr(*v).trimmed() : QString();
        if (!id.isEmpty())
            out << memoryKey(p, kind, id);
    };
    add(u"oid", firstPresent(row, {"orderId", "ordId", "planId", "id"}));
    add(u"cid", firstPresent(row, {"clientOrderId", "clOrdId", "orderLinkId", "clientOid"}));
    add(u"aid", firstPresent(row, {"algoId"}));
    add(u"caid", firstPresent(row, {"clientAlgoId", "algoClOrdId"}));
    if (keysByGroup(orderRowExchange(p.platform))) {
        const QString group = resolveOrderGroupKey(row);
        if (!group.isEmpty())
            out << memoryKey(p, u"gk", group);
    }
    // A row without ids or group still gets one key, made from its symbol, side and type, so it
    // can be remembered at all.
    if (out.isEmpty())
        out << audioKeyOf(p, row);
    return out;
}

} // namespace

QString resolveOpenOrderAudioKey(const QString& accountKey, const Row& row)
{
    return audioKeyOf(MemoryParts(accountKey, row), row);
}

QString resolvePendingOrderTpSlCueKey(const QString& accountKey, bool isTakeProfit, const Row& row)
{
    return audioKeyOf(MemoryParts(accountKey, row), row) + legText(isTakeProfit);
}

// Based on the position's key and not on an order id, so the cue stays the same when the
// protective order is replaced by one with another id.
QString resolvePendingPositionTpSlCueKey(const QString& accountKey, bool isTakeProfit, const Row& row)
{
    const QString pos = resolvePositionAudioKey(row);
    if (accountKey.isEmpty() || pos.isEmpty())
        return {};
    return joinParts({accountKey, pos, isTakeProfit ? QStringLiteral("TP") : QStringLiteral("SL")});
}

QStringList resolveOpenOrderLifecycleKeys(const QString& accountKey, const Row& row)
{
    return lifecycleKeysOf(accountKey, MemoryParts(accountKey, row), row);
}

// Returns the row's lifecycle keys with the leg added, followed by the text that
// resolvePendingOrderTpSlCueKey gives for the same row. A memory written under either form can be
// found again.
QStringList resolveProtectedOrderTpSlKeys(const QString& accountKey, bool isTakeProfit, const Row& row)
{
    const MemoryParts parts(accountKey, row);
    const QString leg = legText(isTakeProfit);
    QStringList out;
    for (QString& k : lifecycleKeysOf(accountKey, parts, row)) {
        k += leg;
        if (!out.contains(k))
            out << std::move(k);
    }
    // When the row had no ids, the lifecycle keys have already fallen back to this same text,
    // hence the check for a repeat.
    const QString cue = audioKeyOf(parts, row) + leg;
    if (!out.contains(cue))
        out << cue;
    return out;
}

bool usesTriggerAsPrimaryOpenOrderDisplayPrice(const Row& row)
{
    if (isTrue(row, "reduceOnly") || isTrue(row, "closePosition") || isTrue(row, "isTpSl"))
        return false;
    // The first non-null field decides: a triggerPrice of 0 beside a stopPrice of 90 gives 0, so
    // the trigger is not shown.
    if (!(firstPresentNum(row, {"triggerPrice", "stopPrice"}) > 0))
        return false;
    const OrderRowExchange* exchange = orderRowExchange(platformOf(row));
    return exchange && exchange->showsTriggerAsOpenOrderPrice(row);
}

// --- HTX TP/SL children -------------------------------------------------------------

bool isExplicitHtxTpSlChildOrder(const Row& row)
{
    if (isTrue(row, "isTpSl"))
        return true;
    if (upperTrimmed(row, "algoSubType") == QLatin1String("TPSL") || upperTrimmed(row, "htxOrderKind") == QLatin1String("TPSL"))
        return true;
    return !firstPresentText(row, {"tpsl_order_type", "tpslOrderType"}).trimmed().isEmpty();
}

// Blank parts are not refused but stay as empty places between the "::" marks, so the caller has
// to see to it that the parts are known.
QString resolveHtxOpenOrderTpSlChildSuppressKey(const QString& accountKey, bool isTakeProfit, const QString& keySide,
                                                const QString& symbol)
{
    return joinParts({accountKey.trimmed(), GeneralUtils::normalizeSymbolPair(symbol).toUpper(),
                      keySide.trimmed().toUpper(), isTakeProfit ? QStringLiteral("TP") : QStringLiteral("SL")});
}

TokenSet collectHtxOpenOrderIdentityTokens(const Row& row)
{
    return tokensOf(row, {"orderId", "ordId", "clientOrderId", "clOrdId", "algoId", "clientAlgoId"});
}

TokenSet collectHtxTpSlRelatedIdentityTokens(const Row& row)
{
    return tokensOf(row, {"relatedOrderId", "relatedClientOrderId", "relationOrderId", "relationClientOrderId",
                          "sourceOrderId", "sourceClientOrderId", "parentOrderId", "parentClientOrderId", "mainOrderId",
                          "mainClientOrderId"});
}

// --- spot trade enrichment ----------------------------------------------------------

bool isBlankObject(const Json* v)
{
    // Besides missing and null, the texts "null" and "--" and whitespace count as blank. Objects
    // and arrays do not, even when they are empty.
    if (!v || v->is_null())
        return true;
    const QString t = JsonRead::asStr(*v).trimmed();
    if (v->is_object() || v->is_array())
        return false;
    return t.isEmpty() || t.toLower() == QLatin1String("null") || t == QLatin1String("--");
}

// Drops everything but letters and digits, so "btc-usdt" and "BTC/USDT" both become "BTCUSDT" and
// trades meet orders whatever separator each side uses.
QString normalizeSpotLookupSymbol(const Json* v)
{
    if (!v || v->is_null())
        return {};
    QString s = JsonRead::asStr(*v).trimmed().toUpper();
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            out.append(c);
    return out;
}

// Gives a key such as "BTCUSDT|42" per id, in order of preference. The field is not part of the
// key, so an orderId of 42 in a trade meets an algoId of 42 in an order. Without a symbol there
// are no keys, since an id alone need not be unique.
QStringList spotOrderLookupKeys(const Row& row)
{
    const QString symbol = normalizeSpotLookupSymbol(get(row, "symbol"));
    if (symbol.isEmpty())
        return {};
    QStringList out;
    for (auto k : {"orderId", "clientOrderId", "algoId", "clientAlgoId"}) {
        const QString id = trimmed(row, k);
        if (!id.isEmpty())
            out << symbol + u'|' + id;
    }
    return out;
}

// An order is stored once under each of its keys, as separate copies, and later rows with that key
// are merged into the copy. The index holds positions because the growing list moves its entries.
SpotOrderMetaLookup buildSpotOrderMetaLookup(const Rows& history, const Rows& openOrders)
{
    SpotOrderMetaLookup out;
    QHash<QString, std::size_t> index;
    auto take = [&](const Rows& rows) {
        for (const auto& r : rows)
            for (const auto& key : spotOrderLookupKeys(r)) {
                const auto it = index.constFind(key);
                if (it == index.constEnd()) {
                    index.insert(key, out.size());
                    out.emplace_back(key, r);
                } else {
                    out[*it].second = mergeOrderRowsPreferRich(out[*it].second, r);
                }
            }
    };
    // History goes first so that the open orders, taken second, overlay it as the newer rows in
    // the merge.
    take(history);
    take(openOrders);
    return out;
}

// The trade's keys are tried in order, so a match by orderId beats one by client id. This scans
// the whole list per key; the enrichment below builds a hash instead.
const Row* matchSpotOrderMeta(const SpotOrderMetaLookup& lookup, const Row& trade)
{
    for (const auto& key : spotOrderLookupKeys(trade))
        for (const auto& [k, row] : lookup)
            if (k == key)
                return &row;
    return nullptr;
}

// Exact types come first, then types that merely contain one of three words: "TRIGGER_LIMIT" gets
// the conditional limit label and "PLAN" the conditional market one. An unknown type is returned
// in upper case and untranslated, so the user still sees something.
QString resolveSpotTypeLabelByType(const QString& typeIn)
{
    const QString type = typeIn.toUpper();
    static const std::pair<const char*, const char*> exact[] = {
        {"MARKET", "market_label"},
        {"LIMIT", "limit_label"},
        {"STOP_LOSS", "market_stop_loss_label_compact"},
        {"TAKE_PROFIT", "market_take_profit_label_compact"},
        {"STOP_LOSS_LIMIT", "limit_stop_loss_label_compact"},
        {"TAKE_PROFIT_LIMIT", "limit_take_profit_label_compact"},
    };
    for (const auto& [t, key] : exact)
        if (type == QLatin1String(t))
            return lookUpText(QString::fromLatin1(key));
    if (type.contains(QLatin1String("TRIGGER")) || type.contains(QLatin1String("CONDITIONAL")) ||
        type.contains(QLatin1String("PLAN")))
        return lookUpText(type.contains(QLatin1String("LIMIT")) ? QStringLiteral("conditional_limit_order_label")
                                                                : QStringLiteral("conditional_market_order_label"));
    return type;
}

// Fills gaps in the trades from the matching order and does not overwrite what a trade already
// states. The number and order of the trades stay the same, including those without a matching
// order.
Rows enrichSpotTradeRowsWithOrderMeta(const Rows& history, const Rows& trades, const Rows& openOrders)
{
    if (trades.empty())
        return trades;
    const SpotOrderMetaLookup lookup = buildSpotOrderMetaLookup(history, openOrders);
    if (lookup.empty())
        return trades;
    // Points into the lookup list, which is not changed again and outlives this index.
    QHash<QString, const Row*> index;
    for (const auto& [k, row] : lookup)
        index.insert(k, &row);
    Rows out;
    out.reserve(trades.size());
    for (const auto& trade : trades) {
        Row r(trade);
        const Row* order = nullptr;
        for (const auto& key : spotOrderLookupKeys(trade))
            if (const Row* hit = index.value(key, nullptr)) {
                order = hit;
                break;
            }
        if (order) {
            auto fillText = [&](std::string_view key, Keys from) {
                if (!isBlankObject(get(r, key)))
                    return;
                for (auto f : from) {
                    const Json* v = get(*order, f);
                    if (!isBlankObject(v)) {
                        r[key] = *v;
                        return;
                    }
                }
            };
            // A number counts as missing when it is not positive. The sources are tried in order,
            // so a trade without a quantity takes the filled amount before the ordered one.
            auto fillNum = [&](std::string_view key, Keys from) {
                if (num(r, key) > 0)
                    return;
                for (auto f : from) {
                    const double d = num(*order, f);
                    if (d > 0) {
                        r[key] = d;
                        return;
                    }
                }
            };
            fillText("type", {"type", "orderType"});
            fillText("typeLabel", {"typeLabel"});
            fillText("side", {"side"});
            fillNum("price", {"price", "orderPrice", "avgPrice"});
            fillNum("qty", {"executedQty", "filledQty", "qty", "origQty"});
            fillNum("quoteQty", {"quoteExecutedQty", "quoteQty", "orderValue", "cumExecValue"});
        }
        // Comes after the filling, so a type taken from the order can still produce a label when
        // the order had none. With no type from either side the label stays blank.
        const Json* tv = firstPresent(r, {"type"});
        const QString type = (tv ? JsonRead::asStr(*tv) : text(r, "orderType")).trimmed().toUpper();
        if (isBlankObject(get(r, "typeLabel")) && !type.isEmpty())
            setText(r, "typeLabel", resolveSpotTypeLabelByType(type));
        out.push_back(std::move(r));
    }
    return out;
}

// --- cancels ---------------------------------------------------------------------

bool isCancelReplyConfirmed(const Row& reply)
{
    // Only a positive confirmation counts: a reply that does not say so leaves the order in place
    // until the exchange reports it gone.
    const Json* s = get(reply, "success");
    if (!s)
        return false;
    if (s->is_bool())
        return s->get_bool();
    // A number must be exactly 1; other numbers are no confirmation, as is the case for a text
    // other than "true" or "1".
    if (s->is_number())
        return toDouble(*s) == 1.0;
    const QString t = JsonRead::asStr(*s).trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("1");
}

bool isCancelReplyUnknown(const Row& reply)
{
    return text(reply, "__delivery") == QLatin1String("unknown") || isTrue(reply, "outcomeUnknown");
}

// Reads the first non-empty of several state fields and sorts it by parts of words, since the
// exchanges word their states differently. The order of the tests matters because one word may
// contain another. A text that fits nothing, such as "rejected", gives unclear, and so does a
// missing state.
CancelState cancelStateOf(const Row& order)
{
    QString state;
    for (const char* k : {"algoStatus", "status", "state", "orderStatus", "orderState"}) {
        state = text(order, k).trimmed().toLower();
        if (!state.isEmpty())
            break;
    }
    // A partly filled order cancelled for its rest is cancelled.
    if (state.contains(QLatin1String("cancel")) || state.contains(QLatin1String("expire")))
        return CancelState::cancelled;
    // "untriggered" contains "trigger" and would otherwise pass for an order that has fired.
    const bool notYet = state.contains(QLatin1String("untrigger")) || state.contains(QLatin1String("not_trigger"));
    // "partially_filled" also contains "fill" but the order is still working, so it is let through
    // here and found by "partial" in the list below.
    if (state.contains(QLatin1String("fill")) && !state.contains(QLatin1String("partial")))
        return CancelState::filled;
    if (state.contains(QLatin1String("trigger")) && !notYet)
        return CancelState::triggered;
    for (const char* k : {"new", "live", "open", "partial", "submitted", "pending", "init"})
        if (state.contains(QLatin1String(k)))
            return CancelState::live;
    return notYet ? CancelState::live : CancelState::unclear;
}

// An id at the top level comes before one inside "result", and the unspecific "id" is the last
// resort. A field counts when it is not null, so an empty orderId is returned as it is and hides
// the later ones.
QString resolveFuturesCancelExchangeId(const Row& reply)
{
    if (present(reply, "orderId"))
        return text(reply, "orderId");
    if (present(reply, "algoId"))
        return text(reply, "algoId");
    const Json* result = get(reply, "result");
    if (result && result->is_object()) {
        const Row& r = result->get_object();
        if (present(r, "orderId"))
            return text(r, "orderId");
        if (present(r, "algoId"))
            return text(r, "algoId");
    }
    return present(reply, "id") ? text(reply, "id") : QString();
}

QString resolveSpotCancelExchangeId(const Row& reply)
{
    return firstPresentText(reply, {"orderId", "ordId", "algoId", "id"});
}

// One to twenty digits, which is room for the largest unsigned 64-bit number.
bool isOrderListIdText(const QString& id)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,20}$"));
    return re.match(id).hasMatch();
}

bool isListClientOrderIdText(const QString& id)
{
    static const QRegularExpression re(QStringLiteral("^[a-zA-Z0-9\\-_]{1,36}$"));
    return re.match(id).hasMatch();
}

// The caller's switch and the exchange's ability come before anything in the row. The explicit
// flag is then enough by itself; without it the row needs at least two grouped orders and a usable
// reference to the list.
bool shouldCancelBinanceSpotOrderList(bool disableGroupedCancel, const Row& row, const QString& platformUpper)
{
    const OrderRowExchange* exchange = orderRowExchange(platformUpper);
    if (!exchange || !exchange->placesSpotOrderLists() || disableGroupedCancel)
        return false;
    if (isTrue(row, "binanceSpotOrderList"))
        return true;
    const Json* grouped = get(row, "groupedOrders");
    if (!grouped || !grouped->is_array() || grouped->get_array().size() < 2)
        return false;
    return isOrderListIdText(trimmed(row, "orderListId")) || isListClientOrderIdText(trimmed(row, "listClientOrderId")) ||
           trimmed(row, "groupKey").startsWith(QLatin1String("binance:spot:list:"));
}

// Finds the text that the orders of a list have in common: "abc_list" as the list id gives "abc",
// and so does "abc_tp" as a client id. The group key is used when both ids are blank; a client id
// without a known ending is returned whole.
QString resolveBinanceSpotOrderListBaseGroupIdForCancel(const Row& row)
{
    QString list = trimmed(row, "listClientOrderId");
    if (!list.isEmpty()) {
        if (list.endsWith(QLatin1String("_list")))
            list.chop(5);
        return list;
    }
    QString cid = trimmed(row, "clientOrderId");
    if (!cid.isEmpty()) {
        static const QRegularExpression tail(QStringLiteral("_(main|tp|sl)$"));
        cid.remove(tail);
        return cid;
    }
    const QString group = trimmed(row, "groupKey");
    // Cuts the 18 characters of the prefix just tested.
    if (group.startsWith(QLatin1String("binance:spot:list:")))
        return group.mid(18);
    return {};
}

// Adds the candidate, or puts it in the place of a member with the same key, so the later version
// wins and the order stays. Rows without identity are compared by the fallback fields joined with
// "|"; if those are blank in two rows, the rows count as the same, so choose fields that tell them
// apart.
void gatherByOrderKey(Rows& members, Row candidate, Keys fallbackKeys)
{
    auto keyOf = [&](const Row& r) {
        QString k = identifiedOrderKey(r);
        if (k.trimmed().isEmpty()) {
            QStringList parts;
            for (auto f : fallbackKeys)
                parts << text(r, f);
            k = parts.join(u'|');
        }
        return k;
    };
    // The key must be taken before the candidate is moved into the list.
    const QString key = keyOf(candidate);
    for (auto& m : members)
        if (keyOf(m) == key) {
            m = std::move(candidate);
            return;
        }
    members.push_back(std::move(candidate));
}

Rows sortByCancelPriority(Rows members)
{
    if (members.size() < 2)
        return members;
    // Conditional legs (priority 0) before the plain entry order (1); equal ones keep their order.
    std::stable_sort(members.begin(), members.end(),
                     [](const Row& a, const Row& b) { return resolveCancelPriority(a) < resolveCancelPriority(b); });
    return members;
}

// --- cancelled trade-line overrides -------------------------------------------------

QString normalizeTradeLineModeToken(const QString& mode)
{
    // Gathers the many names of a mode under two tokens: "USDC-FUTURES" and "USDT" both give
    // "USDT", while "COIN-M" and "INVERSE" give "COIN". Other texts are kept in upper case.
    const QString m = mode.trimmed().toUpper();
    if (m.contains(QLatin1String("USDT")) || m.contains(QLatin1String("USDC")))
        return QStringLiteral("USDT");
    if (m.contains(QLatin1String("COIN")) || m.contains(QLatin1String("INVERSE")))
        return QStringLiteral("COIN");
    return m;
}

// A recognized mode decides. If it is missing or unknown the symbol does: one containing USDT or
// USDC gives "USDT" and another one, such as BTCUSD, gives "COIN". The result is empty just when
// the symbol is missing as well.
QString resolveTradeLineModeForCancel(const Row& row)
{
    const QString m = firstPresentText(row, {"mode", "productType"}).trimmed().toUpper();
    if (m.contains(QLatin1String("USDT")) || m.contains(QLatin1String("USDC")))
        return QStringLiteral("USDT");
    if (m.contains(QLatin1String("COIN")) || m.contains(QLatin1String("INVERSE")))
        return QStringLiteral("COIN");
    const QString s = normSymbol(row, {"symbol", "rawSymbol", "instId"});
    if (s.isEmpty())
        return {};
    return (s.contains(QLatin1String("USDT")) || s.contains(QLatin1String("USDC"))) ? QStringLiteral("USDT")
                                                                                     : QStringLiteral("COIN");
}

QString formatTradeLineDisplayLabel(const QString& label, const QString& sideTag)
{
    return sideTag.isEmpty() ? label : label + u'(' + sideTag + u')';
}

bool usesTriggerAsPrimarySpotOpenOrderLineForCancel(const Row& row)
{
    // Cheap refusals come first: without a trigger price, or for an order that closes or protects
    // a position, the exchange is not asked. A row with both a take-profit and a stop but no
    // trigger of its own gives 0 here and is refused too.
    if (!(resolveTradeLineOpenOrderTriggerPriceForModify(row) > 0))
        return false;
    if (isTrue(row, "reduceOnly") || isTrue(row, "closePosition") || isTrue(row, "isTpSl"))
        return false;
    const QString type = typeOrOrderType(row);
    const QString label = trimmed(row, "typeLabel");
    const QString planType = trimmed(row, "planType").toLower();
    // Holds the label by reference, so it may be used during the call to the exchange below but
    // must not be kept beyond it.
    auto labelHas = [&](std::initializer_list<const char*> keys) {
        for (auto k : keys) {
            const QString t = lookUpText(QString::fromLatin1(k));
            if (!t.isEmpty() && !label.isEmpty() && label.contains(t, Qt::CaseInsensitive))
                return true;
        }
        return false;
    };
    const bool limitText = labelHas({"limit_keyword"});
    // A row that names neither a product type nor a mode; the exchange receives this as one of the
    // facts to decide by.
    const bool noMode = text(row, "productType").isEmpty() && text(row, "mode").isEmpty();
    const bool priced = resolveTradeLineOpenOrderPriceForModify(row) > 0;
    const OrderRowExchange* exchange = orderRowExchange(platformOf(row));
    return exchange && exchange->cancelsSpotOrderByTrigger(row, {type, planType, limitText, noMode, priced, labelHas});
}

// An opening order is tagged by its own direction. On exchanges that tag closing orders by
// position, a reduce-only SELL gets LONG, the side it closes, while elsewhere the same row gets
// SHORT. positionSide wins over side in both cases.
QString resolveSideTagValue(const Row& row)
{
    const QString p = text(row, "positionSide").toUpper();
    const QString s = text(row, "side").toUpper();
    const QString x = text(row, "platform").toUpper();
    const bool closeLike = isTrue(row, "reduceOnly") || isTrue(row, "closePosition");
    const OrderRowExchange* exchange = orderRowExchange(x);
    const bool inverts = exchange && exchange->tagsCloseOrdersByPosition();
    if (inverts && closeLike) {
        if (p == QLatin1String("LONG"))
            return QStringLiteral("LONG");
        if (p == QLatin1String("SHORT"))
            return QStringLiteral("SHORT");
        if (s == QLatin1String("SELL"))
            return QStringLiteral("LONG");
        if (s == QLatin1String("BUY"))
            return QStringLiteral("SHORT");
    }
    if (p == QLatin1String("LONG"))
        return QStringLiteral("LONG");
    if (p == QLatin1String("SHORT"))
        return QStringLiteral("SHORT");
    if (s == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (s == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    return {};
}

QString sideTagDisplayText(const QString& sideValue)
{
    if (sideValue == QLatin1String("LONG"))
        return lookUpText(QStringLiteral("long_side_tag_label"));
    if (sideValue == QLatin1String("SHORT"))
        return lookUpText(QStringLiteral("short_side_tag_label"));
    return {};
}

// Account, symbol and label are required; if one is missing the key is empty and no override
// applies. The mode enters the key for futures alone, so a spot line has the same key whatever
// mode is passed, with an empty place where the token would stand.
QString resolveCanceledTradeLineOverrideKey(const QString& accountKey, const QString& displayLabel,
                                            const QString& lineKind, const QString& marketType, const QString& mode,
                                            const QString& symbol)
{
    const QString sym = GeneralUtils::normalizeSymbolPair(symbol);
    const QString label = displayLabel.trimmed();
    if (accountKey.isEmpty() || sym.isEmpty() || label.isEmpty())
        return {};
    const QString market = marketType.trimmed().toUpper();
    const QString modeToken = market == QLatin1String("FUTURES") ? normalizeTradeLineModeToken(mode) : QString();
    return joinParts({accountKey, market, modeToken, sym, QStringLiteral("QixTradeLineType.") + lineKind, label});
}

} // namespace morvi::OrderRowRules
