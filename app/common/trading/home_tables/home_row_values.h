#pragma once

// Readers shared by the rules of the home order tables. Rows are the order service's account rows;
// the tables never change them: a stage that writes works on its own copy (RowRef is shared and const).

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QString>

#include "global/json.h"

namespace morvi::home_tables {

using Row = JsonObject;
using RowRef = std::shared_ptr<const JsonObject>;
using Rows = std::vector<RowRef>;
using Keys = std::initializer_list<std::string_view>;

inline RowRef share(Row row) { return std::make_shared<const JsonObject>(std::move(row)); }
Rows shareAll(const std::vector<JsonObject>& rows);

// ---- values ----
const Json* get(const Row& row, std::string_view key);  // nullptr when absent
inline bool hasKey(const Row& row, std::string_view key) { return row.contains(key); }
bool present(const Row& row, std::string_view key);      // there and not null
const Json* firstPresent(const Row& row, Keys keys);
// Set only by the truth value true (the text "true" or the number 1 do not count).
bool strictFlag(const Row& row, std::string_view key);
// A truth value unchanged; a number when not 0; else the text "true", "1" or "yes" (trimmed, any case).
bool lenientBool(const Json* v);
inline bool lenientBool(const Row& row, std::string_view key) { return lenientBool(get(row, key)); }
// A number unchanged; a text parsed as a decimal number (0 when it does not parse); anything else 0.
double asNum(const Json* v);
inline double asNum(const Json& v) { return asNum(&v); }
inline double num(const Row& row, std::string_view key) { return asNum(get(row, key)); }
double firstPositive(const Row& row, Keys keys);  // 0 when none is above 0
double firstPresentNum(const Row& row, Keys keys);

// Text form: null or absent as "", numbers written shortest, truth values as "true"/"false".
std::string text(const Json* v);
inline std::string text(const Row& row, std::string_view key) { return text(get(row, key)); }
std::string trimmed(const Row& row, std::string_view key);
std::string upper(const Row& row, std::string_view key);  // not trimmed
std::string upperTrimmed(const Row& row, std::string_view key);
std::string lowerTrimmed(const Row& row, std::string_view key);
std::string firstPresentText(const Row& row, Keys keys);  // trimmed text of the first present key
QString qtext(const Row& row, std::string_view key);      // trimmed, as QString
inline QString q(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string s(const QString& t) { return t.toStdString(); }

// ---- text helpers (ASCII case rules; exchange tokens are ASCII) ----
std::string trim(std::string_view v);
std::string toUpper(std::string_view v);
std::string toLower(std::string_view v);
inline bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }
bool containsAny(std::string_view hay, Keys needles);
inline bool startsWith(std::string_view v, std::string_view p) { return v.substr(0, p.size()) == p; }
inline bool endsWith(std::string_view v, std::string_view p)
{
    return v.size() >= p.size() && v.substr(v.size() - p.size()) == p;
}
bool equalsAny(std::string_view v, Keys options);
// Exactly eight decimals, fixed point.
std::string fixed8(double v);
// Prices and quantities are compared with this tolerance.
inline bool nearlyEqual(double a, double b) { return (a > b ? a - b : b - a) <= 1e-8; }

// The one symbol key across exchanges (upper-cased, trimmed, trailing "-SWAP" and every "-" removed).
std::string normalizeSymbol(std::string_view symbol);
std::string platformOf(const Row& row);  // trimmed, upper-cased "platform"

// Prefix and suffix of a symbol by its quote asset (USDT, USDC, USD, BTC, ETH), else its last four
// characters (a symbol of four or fewer is all prefix).
struct SymbolParts
{
    QString prefix;
    QString suffix;
};
SymbolParts resolveSymbolPrefixSuffix(const QString& symbol);

// ---- times ----
// An order time in epoch ms: integers, truncated numbers, integer texts or ISO date texts (local time
// without a zone); a value above 0 and below 100,000,000,000 counts as seconds.
std::int64_t parseTimeMs(const Json* v);

// ---- accounts and list filters ----
// "id:" + id when the stored account has one, else trimmed platform + "::" + trimmed name.
QString storedAccountKey(const Row& account);
QString accountDisplayName(const Row& account);  // trimmed name, else its account key

struct HomeListFilter
{
    std::optional<QString> loginAccountKey;  // none: every table is empty
    QString keyword;                         // the search box text
    std::vector<JsonObject> storedAccounts;  // for rows that carry no "accountKey"
};

// The row's "accountKey", else the key of the stored account of its platform whose name matches its "account".
QString resolveRowAccountKey(const Row& row, const std::vector<JsonObject>& storedAccounts);

// Keeps the rows of the login account whose symbol or account name contains the keyword.
class ListFilter
{
public:
    explicit ListFilter(const HomeListFilter& filter);
    bool accepts(const Row& row) const;
    bool hasLogin() const { return !m_login.empty(); }

private:
    std::string m_login;
    std::string m_keywordAscii;  // lower-cased
    QString m_keyword;
    bool m_keywordIsAscii = true;
    const std::vector<JsonObject>* m_accounts;
};
Rows applyFilters(const Rows& rows, const HomeListFilter& filter);

// Maps rows through a builder, reusing the result for a row object seen by the last call, so one
// changed row costs one build and unchanged rows keep their identity (the table repaints only changes).
class RowMapCache
{
public:
    using Builder = Row (*)(const Row&);
    explicit RowMapCache(Builder builder)
        : m_builder(builder)
    {
    }
    Rows map(const Rows& source);

private:
    struct Entry
    {
        RowRef source;  // keeps the object (and so its address) alive while cached
        RowRef built;
        quint64 run = 0;
    };
    Builder m_builder;
    std::unordered_map<const JsonObject*, Entry> m_last;
    quint64 m_run = 0;
};

} // namespace morvi::home_tables
