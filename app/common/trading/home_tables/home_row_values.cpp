/*
 * Reads loosely typed JSON order rows as text, numbers, flags and times, and filters and rebuilds
 * the row lists of the tables. A missing field, a null or a text that does not parse comes back as
 * empty, 0 or false, so the rules built on these readers need no error path. Text readers go
 * through text() and trim(), number readers through asNum(). On the list side, applyFilters passes
 * on the same shared row pointers it was given, and RowMapCache looks rows up by those pointers,
 * so filtering alone never causes a rebuild.
 */
#include "common/trading/home_tables/home_row_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <QDateTime>

namespace morvi::home_tables {

// Copies every object into a new allocation, so later changes to the source do not reach the
// returned rows. A second call gives new addresses, and a RowMapCache fed with them builds every
// row again.
Rows shareAll(const std::vector<JsonObject>& rows)
{
    Rows out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out.push_back(std::make_shared<const JsonObject>(r));
    return out;
}

const Json* get(const Row& row, std::string_view key)
{
    return row.if_contains(key);
}

bool present(const Row& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    return v && !v->is_null();
}

// Only a missing key or a null is skipped: an empty text or a 0 counts as present and ends the
// search. The pointer leads into the row and is valid only while that row lives unchanged.
const Json* firstPresent(const Row& row, Keys keys)
{
    for (std::string_view k : keys) {
        const Json* v = row.if_contains(k);
        if (v && !v->is_null())
            return v;
    }
    return nullptr;
}

bool strictFlag(const Row& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    return v && v->is_bool() && v->get_bool();
}

// The number 2 is true but the text "2" is false, because texts are matched by word and not
// parsed.
bool lenientBool(const Json* v)
{
    if (!v || v->is_null())
        return false;
    if (v->is_bool())
        return v->get_bool();
    if (v->is_number())
        return v->to_number<double>() != 0.0;
    const std::string t = toLower(trim(text(v)));
    return t == "true" || t == "1" || t == "yes";
}

namespace {

// The whole text has to be one number: "12.5" gives 12.5, while "12.5x" and "1,5" give 0. A caller
// cannot tell such a failure from a real 0.
double parseDecimal(std::string_view t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
        t.remove_suffix(1);
    if (t.empty())
        return 0.0;
    // from_chars takes a leading minus but refuses a plus, so "+3" would otherwise read as 0.
    if (t.front() == '+')
        t.remove_prefix(1);
    double d = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    // from_chars also accepts "inf" and "nan"; the finite check turns both into 0.
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(d))
        return 0.0;
    return d;
}

} // namespace

double asNum(const Json* v)
{
    if (!v)
        return 0.0;
    if (v->is_number()) {
        const double d = v->to_number<double>();
        return std::isfinite(d) ? d : 0.0;
    }
    if (v->is_string())
        return parseDecimal(view(v->get_string()));
    return 0.0;
}

// Passes over zero, negative and unparsable values as well as missing ones. With a = "0" and b = 5
// it returns 5, where firstPresentNum stops at a and returns 0.
double firstPositive(const Row& row, Keys keys)
{
    for (std::string_view k : keys) {
        const double d = asNum(row.if_contains(k));
        if (d > 0)
            return d;
    }
    return 0.0;
}

double firstPresentNum(const Row& row, Keys keys)
{
    return asNum(firstPresent(row, keys));
}

// Arrays and objects come back as their JSON text, so a non-empty result does not prove that the
// field held a plain value.
std::string text(const Json* v)
{
    if (!v)
        return {};
    switch (v->kind()) {
    case boost::json::kind::null: return {};
    case boost::json::kind::string: return std::string(view(v->get_string()));
    case boost::json::kind::int64: return std::to_string(v->get_int64());
    case boost::json::kind::uint64: return std::to_string(v->get_uint64());
    case boost::json::kind::double_: return formatJsNumber(v->get_double());
    case boost::json::kind::bool_: return v->get_bool() ? "true" : "false";
    default: return writeJson(*v);
    }
}

std::string trim(std::string_view v)
{
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!v.empty() && ws(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && ws(v.back()))
        v.remove_suffix(1);
    return std::string(v);
}

// Bytes outside a to z stay as they are, so UTF-8 text keeps its length and its multi-byte
// characters.
std::string toUpper(std::string_view v)
{
    std::string out(v);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return out;
}

std::string toLower(std::string_view v)
{
    std::string out(v);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return out;
}

std::string trimmed(const Row& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    if (v && v->is_string())
        return trim(view(v->get_string()));
    return trim(text(v));
}

std::string upper(const Row& row, std::string_view key)
{
    return toUpper(text(row, key));
}

std::string upperTrimmed(const Row& row, std::string_view key)
{
    return toUpper(trimmed(row, key));
}

std::string lowerTrimmed(const Row& row, std::string_view key)
{
    return toLower(trimmed(row, key));
}

std::string firstPresentText(const Row& row, Keys keys)
{
    return trim(text(firstPresent(row, keys)));
}

QString qtext(const Row& row, std::string_view key)
{
    return q(trimmed(row, key));
}

bool containsAny(std::string_view hay, Keys needles)
{
    for (std::string_view n : needles)
        if (hay.find(n) != std::string_view::npos)
            return true;
    return false;
}

bool equalsAny(std::string_view v, Keys options)
{
    for (std::string_view o : options)
        if (v == o)
            return true;
    return false;
}

// 0.1 becomes "0.10000000". A value whose digits do not fit the buffer, such as 1e60, gives "0".
// to_chars writes no closing zero byte, hence the string is built from the two pointers.
std::string fixed8(double v)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 8);
    if (ec != std::errc())
        return "0";
    return std::string(buf, end);
}

std::string normalizeSymbol(std::string_view symbol)
{
    std::string t = toUpper(trim(symbol));
    // The suffix has to go before the dashes, since "-SWAP" no longer matches once they are
    // removed: "btc-usdt-swap" becomes "BTC-USDT-SWAP", then "BTC-USDT", then "BTCUSDT".
    if (endsWith(t, "-SWAP"))
        t.resize(t.size() - 5);
    std::string out;
    out.reserve(t.size());
    for (char c : t)
        if (c != '-')
            out.push_back(c);
    return out;
}

std::string platformOf(const Row& row)
{
    return upperTrimmed(row, "platform");
}

// Dashes are not removed here: "BTC-USDT" splits into "BTC-" and "USDT", so pass a normalized
// symbol where the bare prefix is needed.
SymbolParts resolveSymbolPrefixSuffix(const QString& symbol)
{
    const QString sym = symbol.trimmed().toUpper();
    if (sym.isEmpty())
        return {};
    for (const char* quote : {"USDT", "USDC", "USD", "BTC", "ETH"}) {
        const QString qa = QString::fromLatin1(quote);
        // The size check keeps the prefix from being empty: "USDT" alone matches no quote here and
        // is returned below as all prefix.
        if (sym.endsWith(qa) && qa.size() < sym.size())
            return {sym.left(sym.size() - qa.size()), qa};
    }
    if (sym.size() <= 4)
        return {sym, {}};
    return {sym.left(sym.size() - 4), sym.right(4)};
}

std::int64_t parseTimeMs(const Json* v)
{
    constexpr std::int64_t secondsLimit = 100'000'000'000LL;
    std::int64_t n = 0;
    if (!v || v->is_null())
        return 0;
    if (v->is_int64()) {
        n = v->get_int64();
    } else if (v->is_uint64()) {
        // Capped first, because a larger unsigned value would turn negative in the signed type.
        n = std::int64_t(std::min<std::uint64_t>(v->get_uint64(), std::uint64_t(INT64_MAX)));
    } else if (v->is_double()) {
        const double d = v->get_double();
        if (!std::isfinite(d))
            return 0;
        // Converting a double outside the integer's range is undefined, so it is clamped just
        // inside the 64-bit limits before the cast.
        n = std::int64_t(std::trunc(std::clamp(d, -9.2e18, 9.2e18)));
    } else {
        const std::string t = trim(text(v));
        if (t.empty())
            return 0;
        long long parsed = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), parsed);
        // Both checks are needed: for "2024-01-02" the parse succeeds with 2024 but stops at the
        // dash, and only the end check sends the text on to the date branch.
        if (ec == std::errc() && end == t.data() + t.size()) {
            n = parsed;
        } else {
            QString iso = q(t);
            // A date takes ten characters, so index 10 is the separator; "2024-01-02 03:04:05"
            // gets the "T" of the ISO form.
            if (iso.size() > 10 && iso.at(10) == u' ')
                iso[10] = u'T';
            QDateTime dt = QDateTime::fromString(iso, Qt::ISODateWithMs);
            if (!dt.isValid())
                dt = QDateTime::fromString(iso, Qt::ISODate);
            n = dt.isValid() ? dt.toMSecsSinceEpoch() : 0;
            // Already in milliseconds, so it returns before the scaling below, which would
            // multiply an early date by 1000. Invalid dates and those before 1970 give 0.
            return n > 0 ? n : 0;
        }
    }
    // 1,700,000,000 is scaled to 1,700,000,000,000, while a value already that large passes
    // unchanged, as do 0 and negative numbers.
    if (n > 0 && n < secondsLimit)
        return n * 1000;
    return n;
}

QString storedAccountKey(const Row& account)
{
    const QString id = qtext(account, "id");
    if (present(account, "id") && !id.isEmpty())
        return QStringLiteral("id:") + id;
    return qtext(account, "platform") + QStringLiteral("::") + qtext(account, "name");
}

QString accountDisplayName(const Row& account)
{
    const QString name = qtext(account, "name");
    return name.isEmpty() ? storedAccountKey(account) : name;
}

// The platform is compared in any case, the account name exactly, and the first match in stored
// order wins. An account without a name is displayed by its key, so a row that carries that key as
// its account matches too.
QString resolveRowAccountKey(const Row& row, const std::vector<JsonObject>& storedAccounts)
{
    const QString key = qtext(row, "accountKey");
    if (!key.isEmpty())
        return key;
    const QString platform = qtext(row, "platform");
    const QString account = qtext(row, "account");
    if (platform.isEmpty() || account.isEmpty())
        return {};
    for (const auto& stored : storedAccounts) {
        if (qtext(stored, "platform").compare(platform, Qt::CaseInsensitive) != 0)
            continue;
        const QString name = qtext(stored, "name");
        if (accountDisplayName(stored) == account || name == account)
            return storedAccountKey(stored);
    }
    return {};
}

// Keeps a pointer to the filter's stored accounts, so the HomeListFilter has to outlive this
// object.
ListFilter::ListFilter(const HomeListFilter& filter)
    : m_accounts(&filter.storedAccounts)
{
    if (filter.loginAccountKey)
        m_login = filter.loginAccountKey->trimmed().toStdString();
    m_keyword = filter.keyword.trimmed().toLower();
    for (QChar c : m_keyword)
        if (c.unicode() > 127)
            m_keywordIsAscii = false;
    m_keywordAscii = m_keyword.toStdString();
}

// An empty login rejects every row, and the account is compared before the keyword, so a search
// never brings up another account's orders.
bool ListFilter::accepts(const Row& row) const
{
    if (m_login.empty())
        return false;
    const Json* key = row.if_contains("accountKey");
    std::string rowKey = key && key->is_string() ? trim(view(key->get_string())) : trim(text(key));
    if (rowKey.empty())
        rowKey = s(resolveRowAccountKey(row, *m_accounts));
    if (rowKey != m_login)
        return false;
    if (m_keyword.isEmpty())
        return true;
    const Json* account = firstPresent(row, {"account", "accountName"});
    // The byte-wise path saves converting each row to QString. It can decide alone only when the
    // account name is ASCII too; otherwise the Qt comparison below settles the match.
    if (m_keywordIsAscii) {
        if (contains(toLower(text(row, "symbol")), m_keywordAscii))
            return true;
        const std::string acc = text(account);
        bool ascii = true;
        for (char c : acc)
            if (static_cast<unsigned char>(c) > 127)
                ascii = false;
        if (ascii)
            return contains(toLower(acc), m_keywordAscii);
    }
    return q(text(row, "symbol")).toLower().contains(m_keyword) || q(text(account)).toLower().contains(m_keyword);
}

Rows applyFilters(const Rows& rows, const HomeListFilter& filter)
{
    const ListFilter f(filter);
    Rows out;
    if (!f.hasLogin())
        return out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        if (f.accepts(*r))
            out.push_back(r);
    return out;
}

// A row is recognized by its address, not its content, so a changed order must arrive as a new
// object. The builder's result should depend on the row alone, as nothing else triggers a new
// build.
Rows RowMapCache::map(const Rows& source)
{
    ++m_run;
    Rows out;
    out.reserve(source.size());
    for (const auto& r : source) {
        auto [it, inserted] = m_last.try_emplace(r.get());
        if (inserted)
            it->second = {r, share(m_builder(*r)), m_run};
        else
            it->second.run = m_run;
        out.push_back(it->second.built);
    }
    // Stale entries are dropped only past this limit, above 456 entries for 100 rows, so most
    // calls skip the sweep. Until then a row that left the list and returns as the same object
    // still finds its built result.
    if (m_last.size() > 2 * source.size() + 256)
        std::erase_if(m_last, [&](const auto& kv) { return kv.second.run != m_run; });
    return out;
}

} // namespace morvi::home_tables
