#include "common/services/market_data/market_message_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>

#include <QDebug>

#include <boost/json/parse.hpp>
#include <simdjson.h>
#include <zlib.h>

#include "common/services/exchange_kit/interval_table.h"
#include "common/services/market_data/candle_rule.h"
#include "common/services/market_data/market_bar_time.h"
#include "common/utils/general_utils.h"

namespace bj = boost::json;
namespace sj = simdjson::dom;

namespace morvi {

std::atomic<quint64> MarketDecodeStats::s_counts[3];

quint64 MarketDecodeStats::dropped(FrameDropReason reason)
{
    return s_counts[static_cast<int>(reason)].load(std::memory_order_relaxed);
}

void MarketDecodeStats::count(FrameDropReason reason, qsizetype size)
{
    const quint64 n = s_counts[static_cast<int>(reason)].fetch_add(1, std::memory_order_relaxed) + 1;
    // A flood of bad frames logs on the 1st, 2nd, 4th, 8th… drop only.
    if ((n & (n - 1)) != 0)
        return;
    const char* name = reason == FrameDropReason::Malformed ? "malformed"
                       : reason == FrameDropReason::Oversized ? "oversized"
                                                              : "bad_gzip";
    qDebug().noquote() << QStringLiteral("[MarketDecode] frame dropped reason=%1 size=%2 count=%3")
                              .arg(QLatin1String(name))
                              .arg(size)
                              .arg(n);
}

namespace {

using Str = std::string_view;

// ---- reading rules ------------------------------------------------------------------------------

Str trimView(Str s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

bool startsWith(Str s, Str p) { return s.size() >= p.size() && s.compare(0, p.size(), p) == 0; }
bool endsWith(Str s, Str p) { return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0; }

bool equalsLower(Str s, Str lowerWord)
{
    if (s.size() != lowerWord.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerWord[i])
            return false;
    }
    return true;
}

bool startsWithLower(Str s, Str lowerWord)
{
    return s.size() >= lowerWord.size() && equalsLower(s.substr(0, lowerWord.size()), lowerWord);
}

QString qstr(Str s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Keys in frames are short: a plain loop beats a call to memcmp.
inline bool sameKey(Str a, Str b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// A nullable handle on a parsed element; reads like a pointer so the parsers stay short.
class Node
{
public:
    Node() = default;
    Node(std::nullptr_t) {}
    explicit Node(sj::element e)
        : m_e(e), m_ok(true)
    {
    }
    explicit operator bool() const { return m_ok; }
    const Node* operator->() const { return this; }
    const Node& operator*() const { return *this; }

    sj::element_type type() const { return m_e.type(); }
    bool is_null() const { return m_ok && m_e.is_null(); }
    bool is_string() const { return m_ok && m_e.is_string(); }
    bool is_bool() const { return m_ok && m_e.is_bool(); }
    bool is_object() const { return m_ok && m_e.is_object(); }
    bool is_array() const { return m_ok && m_e.is_array(); }
    Str get_string() const { return m_e.get_string().value_unsafe(); }
    bool get_bool() const { return m_e.get_bool().value_unsafe(); }
    double asDouble() const { return m_e.get_double().value_unsafe(); }
    std::int64_t asInt64() const { return m_e.get_int64().value_unsafe(); }
    std::uint64_t asUint64() const { return m_e.get_uint64().value_unsafe(); }
    Node if_object() const { return is_object() ? *this : Node(); }
    Node if_array() const { return is_array() ? *this : Node(); }

    bool objectInto(sj::object& o) const { return m_e.get_object().get(o) != simdjson::SUCCESS; }
    sj::array array() const
    {
        sj::array a;
        if (m_e.get_array().get(a))
            return {};
        return a;
    }
    size_t size() const
    {
        if (is_array())
            return array().size();
        sj::object o;
        if (is_object() && !m_e.get_object().get(o))
            return o.size();
        return 0;
    }
    bool empty() const { return size() == 0; }
    Node operator[](size_t i) const
    {
        sj::element e;
        return array().at(i).get(e) ? Node() : Node(e);
    }
    // Member of an object, or an invalid node.
    Node member(Str key) const
    {
        if (!is_object())
            return {};
        sj::object o;
        if (m_e.get_object().get(o))
            return {};
        for (const sj::key_value_pair kv : o)
            if (sameKey(kv.key, key))
                return Node(kv.value);
        return {};
    }
    bool contains(Str key) const { return static_cast<bool>(member(key)); }

    class Iter
    {
    public:
        explicit Iter(sj::array::iterator it)
            : m_it(it)
        {
        }
        Node operator*() const { return Node(*m_it); }
        Iter& operator++()
        {
            ++m_it;
            return *this;
        }
        bool operator!=(const Iter& o) const { return m_it != o.m_it; }

    private:
        sj::array::iterator m_it;
    };
    Iter begin() const { return Iter(array().begin()); }
    Iter end() const { return Iter(array().end()); }

private:
    sj::element m_e;
    bool m_ok = false;
};

Node obj(Node v) { return v ? v.if_object() : Node(); }
Node arr(Node v) { return v ? v.if_array() : Node(); }

// Present and not null.
Node get(Node o, Str key)
{
    Node v = o.member(key);
    return v && !v.is_null() ? v : Node();
}

// The first 8 bytes of a key as one number, zero-filled: most keys compare in one step.
constexpr std::uint64_t packKey(Str s)
{
    std::uint64_t v = 0;
    for (size_t i = 0; i < s.size() && i < 8; ++i)
        v |= std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
    return v;
}

// packKey at run time: a few loads, none past the key's end.
inline std::uint64_t packKeyFast(Str s)
{
    if constexpr (std::endian::native != std::endian::little) {
        return packKey(s);
    } else {
        const char* p = s.data();
        const size_t n = s.size();
        if (n >= 8) {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            return v;
        }
        if (n >= 4) {
            std::uint32_t lo, hi;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + n - 4, 4);
            return std::uint64_t{lo} | (std::uint64_t{hi} << (8 * (n - 4)));
        }
        if (n == 0)
            return 0;
        auto byte = [p](size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
        return byte(0) | byte(n / 2) | byte(n - 1);
    }
}

// The keys a parser reads from one map; made once, at compile time.
template <size_t N>
struct Keys
{
    std::array<Str, N> names;
    std::array<std::uint64_t, N> packed{};

    template <typename... S>
    explicit constexpr Keys(S... s)
        : names{Str(s)...}
    {
        for (size_t i = 0; i < N; ++i)
            packed[i] = packKey(names[i]);
    }

    // Whether `key` (whose packKey is `k`) is names[i].
    bool is(size_t i, Str key, std::uint64_t k) const
    {
        return packed[i] == k && names[i].size() == key.size() && (key.size() <= 8 || sameKey(key, names[i]));
    }
};
template <typename... S>
Keys(S...) -> Keys<sizeof...(S)>;

// Members under `keys` (present and not null) in one pass over the object.
template <size_t N>
std::array<Node, N> pick(Node o, const Keys<N>& keys)
{
    std::array<Node, N> out{};
    sj::object obj;
    if (!o.is_object() || o.objectInto(obj))
        return out;
    size_t found = 0;
    for (const sj::key_value_pair kv : obj) {
        const std::uint64_t k = packKeyFast(kv.key);
        for (size_t i = 0; i < N; ++i) {
            if (keys.is(i, kv.key, k) && !out[i]) {
                if (!kv.value.is_null())
                    out[i] = Node(kv.value);
                ++found;
                break;
            }
        }
        if (found == N)
            break;
    }
    return out;
}

// As get() for each of `keys`, in one pass over the object: the first member under a key counts, and
// is left out when null.
template <size_t N>
std::array<Node, N> pickFirst(Node o, const Keys<N>& keys)
{
    std::array<Node, N> out{};
    sj::object obj;
    if (!o.is_object() || o.objectInto(obj))
        return out;
    std::array<bool, N> seen{};
    size_t found = 0;
    for (const sj::key_value_pair kv : obj) {
        const std::uint64_t k = packKeyFast(kv.key);
        for (size_t i = 0; i < N; ++i) {
            if (keys.is(i, kv.key, k) && !seen[i]) {
                seen[i] = true;
                if (!kv.value.is_null())
                    out[i] = Node(kv.value);
                ++found;
                break;
            }
        }
        if (found == N)
            break;
    }
    return out;
}

// The first `N` elements of a list, in one pass; the count of all of them in `size`.
template <size_t N>
std::array<Node, N> cells(Node row, size_t& size)
{
    std::array<Node, N> out{};
    const sj::array a = row.array();
    size = a.size();
    size_t i = 0;
    for (const sj::element e : a) {
        if (i == N)
            break;
        out[i++] = Node(e);
    }
    return out;
}

// The first of the keys that is present and not null.
template <typename... K>
Node first(Node o, K... keys)
{
    Node v;
    ((v = v ? v : get(o, keys)), ...);
    return v;
}

// Exact powers of ten as doubles.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The plain form most prices come in ("-123.45"): digits up to 2^53 over a power of ten up to 1e22 is
// one correctly rounded division, the same double from_chars gives. False for any other form.
bool plainDecimal(Str s, double& out)
{
    const char* p = s.data();
    const char* const end = p + s.size();
    const bool negative = p != end && *p == '-';
    if (negative)
        ++p;
    std::uint64_t mantissa = 0;
    const char* const intStart = p;
    while (p != end && static_cast<unsigned char>(*p - '0') <= 9) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        ++p;
    }
    int digits = static_cast<int>(p - intStart);
    if (digits == 0)
        return false;
    int fraction = 0;
    if (p != end && *p == '.') {
        const char* const fracStart = ++p;
        while (p != end && static_cast<unsigned char>(*p - '0') <= 9) {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        fraction = static_cast<int>(p - fracStart);
        if (fraction == 0)
            return false;
        digits += fraction;
    }
    if (p != end || digits > 19 || fraction > 22 || mantissa > (std::uint64_t{1} << 53))
        return false;
    const double v = static_cast<double>(mantissa) / kPow10[fraction];
    out = negative ? -v : v;
    return true;
}

std::optional<double> parseDecimal(Str s)
{
    if (double d; plainDecimal(s, d))
        return d;
    s = trimView(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double d;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return d;
}

// A number, or a numeric text; finite values only. False leaves `out` as it was.
bool readNum(const Node& v, double& out)
{
    if (!v)
        return false;
    double d;
    switch (v.type()) {
    case sj::element_type::DOUBLE: d = v.asDouble(); break;
    case sj::element_type::INT64: d = static_cast<double>(v.asInt64()); break;
    case sj::element_type::UINT64: d = static_cast<double>(v.asUint64()); break;
    case sj::element_type::STRING: {
        const auto p = parseDecimal(v.get_string());
        if (!p)
            return false;
        d = *p;
        break;
    }
    default: return false;
    }
    if (!std::isfinite(d))
        return false;
    out = d;
    return true;
}

std::optional<double> num(const Node& v)
{
    double d;
    return readNum(v, d) ? std::optional<double>(d) : std::nullopt;
}

// An integer value, or the text of one; a number with a fraction part or a decimal text gives null.
std::optional<std::int64_t> integer(Node v)
{
    if (!v)
        return std::nullopt;
    switch (v.type()) {
    case sj::element_type::INT64: return v.asInt64();
    case sj::element_type::UINT64:
        if (v.asUint64() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(v.asUint64());
    case sj::element_type::STRING: {
        Str s = trimView(v.get_string());
        if (!s.empty() && s.front() == '+')
            s.remove_prefix(1);
        std::int64_t i;
        const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
        if (s.empty() || ec != std::errc() || p != s.data() + s.size())
            return std::nullopt;
        return i;
    }
    default: return std::nullopt;
    }
}

// Text of a value, trimmed; empty for null, absent or containers.
Str textView(Node v)
{
    if (!v || !v->is_string())
        return {};
    return trimView(Str(v->get_string()));
}

QString text(Node v)
{
    if (!v)
        return {};
    switch (v.type()) {
    case sj::element_type::STRING: return qstr(textView(v));
    case sj::element_type::INT64: return QString::number(v.asInt64());
    case sj::element_type::UINT64: return QString::number(v.asUint64());
    case sj::element_type::BOOL: return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    default: return {};
    }
}

QString upperText(Node v) { return text(v).toUpper(); }
QString normalizedPair(Node v) { return GeneralUtils::normalizeSymbolPair(upperText(v)); }

bool isTrue(Node v) { return v && v->is_bool() && v->get_bool(); }
bool isSell(Node v) { return equalsLower(textView(v), "sell"); }

// The market-mode rule of Binance, Bybit and Bitget frames.
ContractMode marketModeRule(const QString& symbol, const MarketDecodeContext& ctx)
{
    if (ctx.marketMode != QLatin1String("Futures"))
        return std::nullopt;
    return symbol.contains(QLatin1String("USDT"), Qt::CaseInsensitive) ? QStringLiteral("USDT") : QStringLiteral("COIN");
}

// "data" as a list, a single map counting as a one-element list.
template <typename Fn>
void forEachDataElement(Node data, Fn&& fn)
{
    if (!data)
        return;
    if (Node a = data->if_array()) {
        for (Node e : a)
            fn(e);
    } else if (data->is_object()) {
        fn(*data);
    }
}

// The part of a "."-separated text after its last ".".
Str lastDotPart(Str s)
{
    const size_t dot = s.rfind('.');
    return dot == Str::npos ? s : s.substr(dot + 1);
}

// "arg"."topic", else "arg"."channel", trimmed.
Str bitgetChannel(Node arg)
{
    Str c = textView(get(arg, "topic"));
    return c.empty() ? textView(get(arg, "channel")) : c;
}

// The pair of "arg"."symbol", else "arg"."instId" (the node given).
QString bitgetSymbolOf(Node s)
{
    // A socket carries a few symbols over and over: the last text's pair is kept per thread.
    if (s && s->is_string()) {
        thread_local std::string lastRaw;
        thread_local QString lastPair;
        const Str raw = Str(s->get_string());
        if (!lastRaw.empty() && raw == Str(lastRaw))
            return lastPair;
        lastPair = normalizedPair(s);
        lastRaw.assign(raw.data(), raw.size());
        return lastPair;
    }
    return normalizedPair(s);
}

QString bitgetSymbol(Node arg)
{
    Node s = get(arg, "symbol");
    if (!s)
        s = get(arg, "instId");
    return bitgetSymbolOf(s);
}

} // namespace

namespace MarketMessageParsers {

std::optional<QString> bybitInterval(Str name) { return exchange_kit::bybitIntervals().intervalOf(name); }

std::optional<QString> bitgetInterval(Str name)
{
    if (startsWithLower(name, "candle"))
        name.remove_prefix(6);
    return exchange_kit::bitgetIntervals().intervalOf(name);
}

std::optional<QString> htxInterval(Str name)
{
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return exchange_kit::htxIntervals().intervalOf(lower);
}

std::optional<QString> okxInterval(Str channel)
{
    if (channel.size() <= 6)
        return std::nullopt;
    Str bar = channel.substr(6);
    // "1M" is the month; every other bar is lower-cased ("1H" -> "1h").
    std::string key(bar);
    if (key != "1M")
        for (char& c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view i : exchange_kit::kChartIntervals)
        if (key == i)
            return QString::fromLatin1(i.data(), qsizetype(i.size()));
    return std::nullopt;
}

QString okxContractMode(const QString& upperInstId, const std::optional<QString>& instType)
{
    if (instType && instType->trimmed().toUpper() == QLatin1String("SPOT"))
        return QString();
    if (upperInstId.contains(QLatin1String("-USDT-")))
        return QStringLiteral("USDT");
    if (upperInstId.contains(QLatin1String("-USDC-")))
        return QStringLiteral("USDC");
    if (upperInstId.contains(QLatin1String("-USD-")))
        return QStringLiteral("COIN");
    return QString();
}

QString htxContractMode(const QString& channelSymbol)
{
    const QString s = channelSymbol.toUpper();
    if (!s.contains(u'-'))
        return QString();
    if (s.contains(QLatin1String("USDT")))
        return QStringLiteral("USDT");
    if (s.contains(QLatin1String("USDC")))
        return QStringLiteral("USDC");
    return QStringLiteral("COIN");
}

QString htxChannelSymbol(Str channel)
{
    channel = trimView(channel);
    if (!startsWith(channel, "market."))
        return {};
    size_t end = channel.rfind(".trade.detail");
    if (end == Str::npos || end < 8) {
        end = channel.find(".kline.");
        if (end == Str::npos || end < 8) {
            end = channel.rfind(".detail");
            if (end == Str::npos || end < 8)
                return {};
        }
    }
    return qstr(channel.substr(7, end - 7));
}

QString htxDepthChannelSymbol(Str channel)
{
    channel = trimView(channel);
    if (!startsWith(channel, "market."))
        return {};
    const size_t end = channel.find(".depth.");
    if (end == Str::npos || end < 8)
        return {};
    return qstr(channel.substr(7, end - 7));
}

} // namespace MarketMessageParsers

namespace {

using namespace MarketMessageParsers;

// ---- per-decoder caches -------------------------------------------------------------------------

// Values worked out from a text, kept for the next frames that carry the same text. A socket
// carries a few topics over and over; a flood of new ones starts the table afresh.
template <typename V>
class TextCache
{
public:
    template <typename Make>
    const V& get(Str key, Make&& make)
    {
        if (m_last < m_entries.size() && sameKey(m_entries[m_last].first, key))
            return m_entries[m_last].second;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (sameKey(m_entries[i].first, key)) {
                m_last = i;
                return m_entries[i].second;
            }
        }
        if (m_entries.size() >= kMaxEntries)
            m_entries.clear();
        m_entries.emplace_back(std::string(key), make());
        m_last = m_entries.size() - 1;
        return m_entries.back().second;
    }

private:
    static constexpr size_t kMaxEntries = 64;
    std::vector<std::pair<std::string, V>> m_entries;
    size_t m_last = 0;
};

// A Bybit "topic": its symbol part upper-cased and, for candle topics, the interval.
struct BybitTopic
{
    QString symbol;
    std::optional<QString> interval;
    BarGrid grid;
};

// A Bitget candle channel or interval name.
struct BitgetCandleInterval
{
    std::optional<QString> interval;
    BarGrid grid;
};

// A Bybit trade's symbol text upper-cased, with its market mode.
struct TradeSymbol
{
    QString symbol;
    ContractMode futuresMode = marketModeRule(symbol, MarketDecodeContext{QStringLiteral("Futures")});

    ContractMode mode(const MarketDecodeContext& ctx) const
    {
        return ctx.marketMode == QLatin1String("Futures") ? futuresMode : std::nullopt;
    }
};

struct DecodeCache
{
    TextCache<BybitTopic> bybitTopics;
    TextCache<TradeSymbol> tradeSymbols;
    TextCache<BitgetCandleInterval> bitgetIntervals;
};

const QString& bybitPlatform()
{
    static const QString p = QStringLiteral("ByBit");
    return p;
}

const QString& bitgetPlatform()
{
    static const QString p = QStringLiteral("Bitget");
    return p;
}

BybitTopic bybitTopic(Str topic)
{
    BybitTopic t;
    t.symbol = qstr(trimView(lastDotPart(topic))).toUpper();
    if (startsWith(topic, "kline.")) {
        const size_t dot1 = topic.find('.');
        const size_t dot2 = topic.find('.', dot1 + 1);
        if (dot2 != Str::npos)
            t.interval = bybitInterval(topic.substr(dot1 + 1, dot2 - dot1 - 1));
        if (t.interval)
            t.grid = barGrid(bybitPlatform(), *t.interval);
    }
    return t;
}

// The top-level members the exchange parsers look at, read in one pass over the frame.
struct FrameKeys
{
    Node frame;  // the frame when it is a map
    // The exchange keys present (with any value): "topic" at Bybit, "arg" at OKX and Bitget, "ch" at HTX.
    bool topic = false;
    bool arg = false;
    bool ch = false;
    // As get() gives them.
    Node topicValue;
    Node argValue;
    Node data;
};

FrameKeys frameKeys(Node v)
{
    FrameKeys k;
    sj::object o;
    if (!v.is_object() || v.objectInto(o))
        return k;
    k.frame = v;
    bool data = false;
    auto take = [](bool& seen, Node& into, const sj::element& value) {
        if (!seen && !value.is_null())
            into = Node(value);
        seen = true;
    };
    for (const sj::key_value_pair kv : o) {
        if (sameKey(kv.key, "topic"))
            take(k.topic, k.topicValue, kv.value);
        else if (sameKey(kv.key, "arg"))
            take(k.arg, k.argValue, kv.value);
        else if (sameKey(kv.key, "ch"))
            k.ch = true;
        else if (sameKey(kv.key, "data"))
            take(data, k.data, kv.value);
    }
    return k;
}

// The Binance combined-stream wrapper's "data", else the frame.
Node unwrapData(Node v, const FrameKeys& k) { return k.frame && k.data ? k.data : v; }

// ---- klines -------------------------------------------------------------------------------------

// Open, high, low and close are required; a missing volume counts as 0, an unreadable one (null,
// "NaN", a word) drops the candle like an unreadable price. Drops are counted.
std::optional<qix::KLineEntity> candle(std::int64_t openTime, const Node& o, const Node& h, const Node& l,
                                       const Node& c, const Node& vol)
{
    qix::KLineEntity k{.open = 0, .high = 0, .low = 0, .close = 0, .volume = 0, .timestamp = openTime};
    const bool open = readNum(o, k.open), high = readNum(h, k.high), low = readNum(l, k.low),
               close = readNum(c, k.close);
    const bool volume = !vol || readNum(vol, k.volume);
    if (!open || !high || !low || !close || !volume) {
        MarketDropLog::note("socket", CandleFault::NotFinite, QStringLiteral("@") + QString::number(openTime));
        return std::nullopt;
    }
    return k;
}

bool parseBybitKlines(const FrameKeys& f, DecodeCache& cache, std::vector<ParsedKlinePayload>& out, BarGrid& grid)
{
    const Str topic = textView(f.topicValue);
    if (!startsWith(topic, "kline."))
        return false;
    const BybitTopic& parsed = cache.bybitTopics.get(topic, [&] { return bybitTopic(topic); });
    if (!parsed.interval)
        return false;
    const QString& interval = *parsed.interval;
    const QString& topicSymbol = parsed.symbol;
    grid = parsed.grid;
    forEachDataElement(f.data, [&](Node e) {
        Node el = e.if_object();
        if (!el)
            return;
        enum { Symbol, Start, Open, High, Low, Close, Volume, Confirm };
        static constexpr Keys keys{"symbol", "start", "open", "high", "low", "close", "volume", "confirm"};
        const auto m = pickFirst(el, keys);
        QString symbol = m[Symbol] ? upperText(m[Symbol]) : QString();
        if (symbol.isEmpty())
            symbol = topicSymbol;
        const auto start = integer(m[Start]);
        if (symbol.isEmpty() || !start || *start <= 0)
            return;
        const auto k = candle(*start, m[Open], m[High], m[Low], m[Close], m[Volume]);
        if (k)
            out.push_back({std::move(symbol), interval, *k, isTrue(m[Confirm])});
    });
    return true;
}

// Whether the map has a member under either key (with any value).
bool hasEitherKey(Node o, Str a, Str b)
{
    sj::object obj;
    if (!o.is_object() || o.objectInto(obj))
        return false;
    for (const sj::key_value_pair kv : obj)
        if (sameKey(kv.key, a) || sameKey(kv.key, b))
            return true;
    return false;
}

bool parseOkxKlines(const FrameKeys& f, std::vector<ParsedKlinePayload>& out)
{
    Node arg = obj(f.argValue);
    if (!arg || hasEitherKey(arg, "instType", "topic"))
        return false;
    const Str channel = textView(get(*arg, "channel"));
    if (!startsWith(channel, "candle"))
        return false;
    const QString symbol = normalizedPair(get(*arg, "instId"));
    const auto interval = okxInterval(channel);
    Node data = arr(f.data);
    if (symbol.isEmpty() || !interval || !data)
        return false;
    for (Node e : data) {
        Node row = e.if_array();
        if (!row || row->size() < 6)
            continue;
        const auto t = integer((*row)[0]);
        const auto vol = num((*row)[5]);
        if (!t || !vol)
            continue;
        const auto k = candle(*t, (*row)[1], (*row)[2], (*row)[3], (*row)[4], (*row)[5]);
        if (!k)
            continue;
        const bool closed = row->size() >= 9 && textView((*row)[8]) == "1";
        out.push_back({symbol, *interval, *k, closed});
    }
    return true;
}

// "arg"'s members of a Bitget frame, as get() gives them.
struct BitgetArg
{
    Str channel;  // "topic", else "channel", trimmed
    Node interval;
    Node symbol;  // "symbol", else "instId"
};

BitgetArg bitgetArg(Node arg)
{
    enum { Topic, Channel, Interval, Symbol, InstId };
    static constexpr Keys keys{"topic", "channel", "interval", "symbol", "instId"};
    const auto m = pickFirst(arg, keys);
    BitgetArg a;
    a.channel = textView(m[Topic]);
    if (a.channel.empty())
        a.channel = textView(m[Channel]);
    a.interval = m[Interval];
    a.symbol = m[Symbol] ? m[Symbol] : m[InstId];
    return a;
}

bool parseBitgetKlines(const FrameKeys& f, DecodeCache& cache, std::vector<ParsedKlinePayload>& out, BarGrid& grid)
{
    Node arg = obj(f.argValue);
    if (!arg)
        return false;
    const BitgetArg a = bitgetArg(arg);
    const bool klineTopic = equalsLower(a.channel, "kline");
    if (!klineTopic && !startsWithLower(a.channel, "candle"))
        return false;
    const Str name = klineTopic ? textView(a.interval) : a.channel;
    const BitgetCandleInterval& parsed = cache.bitgetIntervals.get(name, [&] {
        BitgetCandleInterval i;
        i.interval = bitgetInterval(name);
        if (i.interval)
            i.grid = barGrid(bitgetPlatform(), *i.interval);
        return i;
    });
    const std::optional<QString>& interval = parsed.interval;
    const QString symbol = bitgetSymbolOf(a.symbol);
    Node data = arr(f.data);
    if (!interval || symbol.isEmpty() || !data)
        return false;
    grid = parsed.grid;
    for (Node e : data) {
        std::optional<qix::KLineEntity> k;
        if (Node row = e.if_array()) {
            size_t n = 0;
            const auto c = cells<6>(row, n);
            if (n < 6)
                continue;
            const auto t = integer(c[0]);
            if (!t || *t < 1)
                continue;
            k = candle(*t, c[1], c[2], c[3], c[4], c[5]);
        } else if (Node m = e.if_object()) {
            const auto t = integer(first(*m, "ts", "t"));
            if (!t || *t < 1)
                continue;
            k = candle(*t, first(*m, "open", "o"), first(*m, "high", "h"), first(*m, "low", "l"),
                       first(*m, "close", "c"), first(*m, "volume", "v"));
        }
        if (k)
            out.push_back({symbol, *interval, *k, false});
    }
    return true;
}

bool parseHtxKlines(Node f, std::vector<ParsedKlinePayload>& out)
{
    // ^market\.(.+)\.kline\.([^.]+)$
    const Str ch = textView(get(f, "ch"));
    if (!startsWith(ch, "market."))
        return false;
    const size_t lastDot = ch.rfind('.');
    constexpr Str marker = ".kline";
    if (lastDot == Str::npos || lastDot + 1 >= ch.size() || lastDot < 7 + 1 + marker.size() ||
        ch.compare(lastDot - marker.size(), marker.size(), marker) != 0)
        return false;
    const Str symbolPart = ch.substr(7, lastDot - marker.size() - 7);
    const auto interval = htxInterval(ch.substr(lastDot + 1));
    const QString symbol = GeneralUtils::normalizeSymbolPair(qstr(symbolPart).trimmed());
    Node tick = obj(get(f, "tick"));
    if (symbolPart.empty() || !interval || symbol.isEmpty() || !tick)
        return false;
    auto id = integer(get(*tick, "id"));
    if (!id || *id <= 0)
        return true;
    if (*id >= 1000000000LL && *id <= 9999999999LL)
        *id *= 1000;
    const auto k = candle(*id, get(*tick, "open"), get(*tick, "high"), get(*tick, "low"), get(*tick, "close"),
                          first(*tick, "amount", "vol"));
    if (k)
        out.push_back({symbol, *interval, *k, false});
    return true;
}

void parseBinanceKline(Node v, std::vector<ParsedKlinePayload>& out)
{
    Node f = v.if_object();
    if (!f || textView(get(*f, "e")) != "kline")
        return;
    Node s = get(*f, "s");
    Node k = obj(get(*f, "k"));
    if (!s || !s->is_string() || !k)
        return;
    // The candle map has some twenty keys: read the ones needed in one pass.
    enum { I, T, O, H, L, C, V, X };
    static constexpr Keys keys{"i", "t", "o", "h", "l", "c", "v", "x"};
    const auto m = pick(k, keys);
    const auto t = integer(m[T]);
    if (!m[I] || !m[I].is_string() || !t)
        return;
    const auto candleValue = candle(*t, m[O], m[H], m[L], m[C], m[V]);
    if (!candleValue)
        return;
    const Str sym = Str(s->get_string());
    if (sym.empty())
        return;
    out.push_back({qstr(sym), qstr(Str(m[I].get_string())), *candleValue, isTrue(m[X])});
}

// The Binance combined-stream wrapper.
Node unwrapData(Node v)
{
    if (Node o = v.if_object())
        if (Node d = get(*o, "data"))
            return *d;
    return v;
}

// ---- trades -------------------------------------------------------------------------------------

// Room made up front for a batch of trades; a longer one grows as usual.
constexpr size_t kReserveCap = 256;

std::optional<AggTradePayload> trade(QString symbol, ContractMode mode, Node price,
                                     Node qty, Node time, bool sell, Node id)
{
    const auto p = num(price), q = num(qty);
    const auto t = integer(time);
    if (symbol.isEmpty() || !p || !q || !t)
        return std::nullopt;
    return AggTradePayload{std::move(symbol), std::move(mode), *p, *q, *t, sell, integer(id)};
}

bool parseBybitTrades(const FrameKeys& f, DecodeCache& cache, const MarketDecodeContext& ctx,
                      std::vector<AggTradePayload>& out)
{
    const Str topic = textView(f.topicValue);
    if (!startsWith(topic, "publicTrade."))
        return false;
    const QString topicSymbol = cache.bybitTopics.get(topic, [&] { return bybitTopic(topic); }).symbol;
    if (Node a = f.data.if_array())
        out.reserve(out.size() + std::min<size_t>(a.size(), kReserveCap));
    // A burst is mostly one symbol: its text and mode are made once.
    Str lastRaw;
    QString lastSymbol;
    ContractMode lastMode;
    bool haveLast = false;
    forEachDataElement(f.data, [&](Node e) {
        Node el = e.if_object();
        if (!el)
            return;
        enum { S, Symbol, P, Price, V, Size, T, Ts, Side1, Side2, I, Id };
        static constexpr Keys keys{"s", "symbol", "p", "price", "v", "size", "T", "ts", "S", "side", "i", "id"};
        const auto m = pick(el, keys);
        const Node symbolNode = m[S] ? m[S] : m[Symbol];
        const Str raw = textView(symbolNode);
        if (!haveLast || raw != lastRaw || (raw.empty() && !symbolNode.is_string() && symbolNode)) {
            lastRaw = raw;
            const TradeSymbol* known = raw.empty() ? nullptr : &cache.tradeSymbols.get(raw, [&] {
                return TradeSymbol{qstr(raw).toUpper()};
            });
            lastSymbol = known ? known->symbol : (symbolNode ? upperText(symbolNode) : QString());
            if (lastSymbol.isEmpty())
                lastSymbol = topicSymbol;
            lastMode = known && !known->symbol.isEmpty() ? known->mode(ctx) : marketModeRule(lastSymbol, ctx);
            haveLast = true;
        }
        if (auto t = trade(lastSymbol, lastMode, m[P] ? m[P] : m[Price], m[V] ? m[V] : m[Size], m[T] ? m[T] : m[Ts],
                           isSell(m[Side1] ? m[Side1] : m[Side2]), m[I] ? m[I] : m[Id]))
            out.push_back(std::move(*t));
    });
    return true;
}

bool parseBitgetTrades(const FrameKeys& f, std::vector<AggTradePayload>& out)
{
    Node arg = obj(f.argValue);
    if (!arg)
        return false;
    const BitgetArg a = bitgetArg(arg);
    if (!equalsLower(a.channel, "trade") && !equalsLower(a.channel, "publictrade"))
        return false;
    const QString symbol = bitgetSymbolOf(a.symbol);
    Node data = arr(f.data);
    if (symbol.isEmpty() || !data)
        return false;
    // Bitget trades name no contract mode.
    const ContractMode mode = std::nullopt;
    out.reserve(out.size() + std::min<size_t>(data.size(), kReserveCap));
    for (Node e : data) {
        std::optional<AggTradePayload> t;
        if (Node row = e.if_array()) {
            size_t n = 0;
            const auto c = cells<4>(row, n);
            if (n >= 4)
                t = trade(symbol, mode, c[1], c[2], c[0], isSell(c[3]), nullptr);
        } else if (Node m = e.if_object()) {
            // The keys of a trade read in one pass over the map; the first present of each kind wins.
            enum { Price, P, LastPr, V, Size, Sz, Q, BigT, Ts, SmallT, Time, Side, S, I, TradeId };
            static constexpr Keys keys{"price", "p",  "lastPr", "v", "size", "sz", "q", "T",
                                       "ts",    "t",  "time",   "side", "S",  "i",  "tradeId"};
            const auto k = pick(*m, keys);
            auto firstOf = [&k](std::initializer_list<int> at) {
                for (int i : at)
                    if (k[i])
                        return k[i];
                return Node();
            };
            t = trade(symbol, mode, firstOf({Price, P, LastPr}), firstOf({V, Size, Sz, Q}),
                      firstOf({BigT, Ts, SmallT, Time}), isSell(firstOf({Side, S})), firstOf({I, TradeId}));
        }
        if (t)
            out.push_back(std::move(*t));
    }
    return true;
}

bool parseOkxTrades(const FrameKeys& f, std::vector<AggTradePayload>& out)
{
    Node arg = obj(f.argValue);
    if (!arg || textView(get(*arg, "channel")) != "trades")
        return false;
    forEachDataElement(f.data, [&](Node e) {
        Node el = e.if_object();
        if (!el)
            return;
        Node inst = get(*el, "instId");
        if (!inst)
            inst = get(*arg, "instId");
        const QString upperId = upperText(inst);
        Node type = get(*el, "instType");
        const ContractMode mode = okxContractMode(upperId, type ? std::optional<QString>(text(type)) : std::nullopt);
        if (auto t = trade(GeneralUtils::normalizeSymbolPair(upperId), mode, get(*el, "px"), get(*el, "sz"),
                           get(*el, "ts"), isSell(get(*el, "side")), get(*el, "tradeId")))
            out.push_back(std::move(*t));
    });
    return true;
}

bool parseHtxTrades(Node f, std::vector<AggTradePayload>& out)
{
    const Str ch = textView(get(f, "ch"));
    if (!startsWith(ch, "market.") || !endsWith(ch, ".trade.detail"))
        return false;
    Node tick = obj(get(f, "tick"));
    Node data = arr(get(tick, "data"));
    if (!data)
        return false;
    const QString channelSymbol = htxChannelSymbol(ch);
    const QString symbol = GeneralUtils::normalizeSymbolPair(channelSymbol);
    const QString mode = htxContractMode(channelSymbol);
    for (Node e : data) {
        Node el = e.if_object();
        if (!el)
            continue;
        if (auto t = trade(symbol, mode, get(*el, "price"), get(*el, "amount"), get(*el, "ts"),
                           isSell(get(*el, "direction")), get(*el, "tradeId")))
            out.push_back(std::move(*t));
    }
    return true;
}

void parseBinanceTrade(Node v, const MarketDecodeContext& ctx, std::vector<AggTradePayload>& out)
{
    Node f = v.if_object();
    if (!f)
        return;
    enum { E, S, P, Q, T, M, A };
    static constexpr Keys keys{"e", "s", "p", "q", "T", "m", "a"};
    const auto m = pick(f, keys);
    if (textView(m[E]) != "aggTrade" || !m[S] || !m[S].is_string() || m[S].get_string().empty())
        return;
    const QString symbol = qstr(m[S].get_string());
    if (auto t = trade(symbol, marketModeRule(symbol, ctx), m[P], m[Q], m[T], isTrue(m[M]), m[A]))
        out.push_back(std::move(*t));
}

// ---- depth --------------------------------------------------------------------------------------

// No live book holds more than this per side; a message never needs more.
constexpr size_t kMaxDepthLevelsPerSide = 1000;

// Levels with a price a chart can place and a finite, non-negative quantity; others are skipped.
std::vector<DepthLevel> depthLevels(Node v)
{
    std::vector<DepthLevel> levels;
    Node a = arr(v);
    if (!a)
        return levels;
    levels.reserve(std::min<size_t>(a->size(), kMaxDepthLevelsPerSide));
    size_t extra = 0;
    for (Node e : a) {
        if (levels.size() >= kMaxDepthLevelsPerSide) {
            ++extra;
            continue;
        }
        Node row = e.if_array();
        if (!row || row->size() < 2)
            continue;
        const auto p = num((*row)[0]), q = num((*row)[1]);
        if (!p || !q || !CandleRule::isPrice(*p) || !CandleRule::isQuantity(*q)) {
            MarketDropLog::note("depth", p && q ? CandleFault::OutOfRange : CandleFault::NotFinite, QStringLiteral("level"));
            continue;
        }
        levels.push_back({*p, *q});
    }
    if (extra > 0)
        qDebug().noquote() << QStringLiteral("[MarketData][oversized] road=depth-socket kept=%1 dropped=%2")
                                  .arg(levels.size())
                                  .arg(extra);
    return levels;
}

std::optional<std::int64_t> positive(std::optional<std::int64_t> v)
{
    return v && *v > 0 ? v : std::nullopt;
}

std::optional<DepthPayload> parseBybitDepth(Node f, const MarketDecodeContext& ctx)
{
    const Str topic = textView(get(f, "topic"));
    Node data = obj(get(f, "data"));
    if (!startsWith(topic, "orderbook.") || !data)
        return std::nullopt;
    QString symbol = upperText(get(*data, "s"));
    if (symbol.isEmpty())
        symbol = qstr(trimView(lastDotPart(topic))).toUpper();
    auto id = integer(get(*data, "u"));
    if (!id)
        id = integer(get(f, "ts"));
    if (symbol.isEmpty() || !positive(id))
        return std::nullopt;
    DepthPayload p;
    p.mode = marketModeRule(symbol, ctx);
    p.symbol = std::move(symbol);
    p.updateId = *id;
    p.bids = depthLevels(get(*data, "b"));
    p.asks = depthLevels(get(*data, "a"));
    p.isSnapshot = textView(get(f, "type")) == "snapshot";
    return p;
}

std::optional<DepthPayload> parseOkxDepth(Node f)
{
    // Bitget's book frames carry "instType" in "arg"; they are Bitget's.
    Node arg = obj(get(f, "arg"));
    if (!arg || arg->contains("instType") || arg->contains("topic"))
        return std::nullopt;
    const Str channel = textView(get(*arg, "channel"));
    if (channel != "books" && channel != "books5")
        return std::nullopt;
    Node data = arr(get(f, "data"));
    Node book = data && !data->empty() ? (*data)[0].if_object() : nullptr;
    if (!book)
        return std::nullopt;
    const QString upperId = upperText(get(*arg, "instId"));
    const QString symbol = GeneralUtils::normalizeSymbolPair(upperId);
    const auto id = integer(get(*book, "ts"));
    if (symbol.isEmpty() || !positive(id))
        return std::nullopt;
    DepthPayload p;
    p.symbol = symbol;
    p.mode = okxContractMode(upperId, upperId.endsWith(QLatin1String("-SWAP")) ? QStringLiteral("SWAP") : QString());
    p.updateId = *id;
    p.bids = depthLevels(get(*book, "bids"));
    p.asks = depthLevels(get(*book, "asks"));
    // books5 always carries the whole five-level book.
    p.isSnapshot = channel == "books5" || textView(get(f, "action")) == "snapshot";
    p.sequence = integer(get(*book, "seqId"));
    const auto prev = integer(get(*book, "prevSeqId"));
    if (!p.isSnapshot && prev && *prev >= 0)
        p.prevSequence = prev;
    return p;
}

std::optional<DepthPayload> parseBitgetDepth(Node f, const MarketDecodeContext& ctx)
{
    Node arg = obj(get(f, "arg"));
    if (!arg)
        return std::nullopt;
    const Str channel = bitgetChannel(*arg);
    if (!startsWithLower(channel, "books"))
        return std::nullopt;
    Node data = arr(get(f, "data"));
    Node book = data && !data->empty() ? (*data)[0].if_object() : nullptr;
    if (!book)
        return std::nullopt;
    const QString symbol = bitgetSymbol(*arg);
    auto id = integer(get(*book, "ts"));
    if (!id)
        id = integer(get(f, "ts"));
    if (symbol.isEmpty() || !positive(id))
        return std::nullopt;
    DepthPayload p;
    p.mode = marketModeRule(symbol, ctx);
    p.symbol = symbol;
    p.updateId = *id;
    p.bids = depthLevels(first(*book, "b", "bids"));
    p.asks = depthLevels(first(*book, "a", "asks"));
    // "books" sends a snapshot then updates; the fixed-depth channels always send the whole book.
    p.isSnapshot = !equalsLower(channel, "books") || textView(get(f, "action")) != "update";
    p.sequence = integer(get(*book, "seq"));
    return p;
}

std::optional<DepthPayload> parseHtxDepth(Node f)
{
    const Str ch = textView(get(f, "ch"));
    Node tick = obj(get(f, "tick"));
    if (!startsWith(ch, "market.") || ch.find(".depth.") == Str::npos || !tick)
        return std::nullopt;
    const QString channelSymbol = htxDepthChannelSymbol(ch);
    const QString symbol = GeneralUtils::normalizeSymbolPair(channelSymbol);
    auto id = integer(get(*tick, "version"));
    if (!id)
        id = integer(get(*tick, "ts"));
    if (!id)
        id = integer(get(f, "ts"));
    if (symbol.isEmpty() || !positive(id))
        return std::nullopt;
    DepthPayload p;
    p.symbol = symbol;
    p.mode = htxContractMode(channelSymbol);
    p.updateId = *id;
    p.bids = depthLevels(get(*tick, "bids"));
    p.asks = depthLevels(get(*tick, "asks"));
    // The step channels push the whole book; only incremental pushes say "update".
    p.isSnapshot = textView(get(*tick, "event")) != "update";
    return p;
}

std::optional<DepthPayload> parseBinanceDepth(Node v, const MarketDecodeContext& ctx)
{
    Node f = v.if_object();
    if (!f)
        return std::nullopt;
    Node e = get(*f, "e");
    if (textView(e ? e : get(*f, "eventType")) != "depthUpdate")
        return std::nullopt;
    Node s = get(*f, "s");
    const auto eventTime = integer(get(*f, "E"));
    const auto firstId = integer(get(*f, "U"));
    const auto lastId = integer(get(*f, "u"));
    if (!s || !s->is_string() || s->get_string().empty() || !eventTime || !firstId || !lastId)
        return std::nullopt;
    DepthPayload p;
    p.symbol = qstr(Str(s->get_string()));
    p.mode = marketModeRule(p.symbol, ctx);
    p.updateId = *lastId;
    p.bids = depthLevels(get(*f, "b"));
    p.asks = depthLevels(get(*f, "a"));
    p.firstSequence = firstId;
    p.prevSequence = integer(get(*f, "pu"));
    return p;
}

// ---- tickers ------------------------------------------------------------------------------------

std::optional<double> percentOf(std::optional<double> last, std::optional<double> open)
{
    if (!last || !open || *open <= 0)
        return std::nullopt;
    return (*last - *open) / *open * 100.0;
}

std::optional<SymbolTickerPayload> mapOkxTicker(Node el)
{
    const QString upperId = upperText(get(el, "instId"));
    const QString symbol = GeneralUtils::normalizeSymbolPair(upperId);
    if (upperId.isEmpty() || symbol.isEmpty())
        return std::nullopt;
    Node typeValue = get(el, "instType");
    const std::optional<QString> type = typeValue ? std::optional<QString>(text(typeValue)) : std::nullopt;
    const bool isDerivative = type && type->trimmed().toUpper() == QLatin1String("SPOT")
                                  ? false
                                  : upperId.endsWith(QLatin1String("-SWAP"));
    const auto last = num(get(el, "last"));
    const auto vol = MarketVolumeNormalizer::okx(isDerivative, last, num(get(el, "vol24h")),
                                                 num(get(el, "volCcy24h")), num(get(el, "volCcyQuote24h")));
    SymbolTickerPayload t;
    t.symbol = symbol;
    t.mode = okxContractMode(upperId, type);
    t.lastPrice = last;
    t.highPrice = num(get(el, "high24h"));
    t.lowPrice = num(get(el, "low24h"));
    t.volume = vol.volume;
    t.quoteVolume = vol.quoteVolume;
    t.priceChangePercent = percentOf(last, num(get(el, "open24h")));
    return t;
}

std::optional<double> bybitTickerPercent(Node el)
{
    if (const auto frac = num(get(el, "price24hPcnt")))
        return *frac * 100.0;
    const auto prev = num(get(el, "prevPrice24h"));
    const auto last = num(first(el, "lastPrice", "last"));
    return percentOf(last, prev);
}

std::optional<SymbolTickerPayload> mapBybitTicker(Node el, const MarketDecodeContext& ctx)
{
    const QString symbol = upperText(get(el, "symbol"));
    if (symbol.isEmpty())
        return std::nullopt;
    const bool inverse = ctx.marketMode == QLatin1String("Futures") && !symbol.endsWith(QLatin1String("USDT")) &&
                         !symbol.endsWith(QLatin1String("USDC"));
    const auto vol = MarketVolumeNormalizer::bybit(inverse, num(first(el, "turnover24h", "quoteVolume")),
                                                   num(first(el, "volume24h", "volume")));
    SymbolTickerPayload t;
    t.symbol = symbol;
    t.lastPrice = num(first(el, "lastPrice", "last"));
    t.highPrice = num(first(el, "highPrice24h", "highPrice", "high24h"));
    t.lowPrice = num(first(el, "lowPrice24h", "lowPrice", "low24h"));
    t.volume = vol.volume;
    t.quoteVolume = vol.quoteVolume;
    t.priceChangePercent = bybitTickerPercent(el);
    if (!t.lastPrice && !t.highPrice && !t.lowPrice && !t.volume && !t.quoteVolume && !t.priceChangePercent)
        return std::nullopt;
    return t;
}

double bitgetTickerPercent(Node el)
{
    for (const Str key : {Str("change24h"), Str("price24hPcnt"), Str("chgUTC"), Str("changeUtc24h"),
                          Str("priceChangePercent")}) {
        const auto v = num(get(el, key));
        if (!v || *v == 0)
            continue;
        return std::abs(*v) <= 1 ? *v * 100.0 : *v;
    }
    const double open = num(first(el, "openPrice24h", "open24h", "open")).value_or(0);
    const double last = num(first(el, "lastPrice", "lastPr", "last", "close")).value_or(0);
    return open > 0 ? (last - open) / open * 100.0 : 0.0;
}

std::optional<SymbolTickerPayload> mapBitgetTicker(Node el, const QString& fallbackSymbol)
{
    Node s = first(el, "symbol", "instId");
    const QString symbol = s ? normalizedPair(s) : fallbackSymbol;
    if (symbol.isEmpty())
        return std::nullopt;
    // Bitget pushes whole tickers: a number it leaves out counts as 0 (a price of 0 is then dropped as no
    // price at all).
    auto orZero = [](std::optional<double> v) { return std::optional<double>(v.value_or(0)); };
    SymbolTickerPayload t;
    t.symbol = symbol;
    t.lastPrice = orZero(num(first(el, "lastPrice", "lastPr", "last", "close")));
    t.highPrice = orZero(num(first(el, "highPrice24h", "high24h", "high")));
    t.lowPrice = orZero(num(first(el, "lowPrice24h", "low24h", "low")));
    t.volume = MarketVolumeNormalizer::validVolume(orZero(num(first(el, "volume24h", "baseVolume", "volume", "vol24h"))));
    t.quoteVolume = MarketVolumeNormalizer::validVolume(
        orZero(num(first(el, "quoteVolume", "usdtVolume", "turnover24h", "turnover", "volCcy24h"))));
    t.priceChangePercent = bitgetTickerPercent(el);
    return t;
}

bool parseOkxTickers(Node f, std::vector<SymbolTickerPayload>& out)
{
    Node arg = obj(get(f, "arg"));
    if (!arg || textView(get(*arg, "channel")) != "tickers")
        return false;
    forEachDataElement(get(f, "data"), [&](Node e) {
        if (Node el = e.if_object())
            if (auto t = mapOkxTicker(*el))
                out.push_back(std::move(*t));
    });
    return true;
}

bool parseBybitTickers(Node f, const MarketDecodeContext& ctx, std::vector<SymbolTickerPayload>& out)
{
    if (!startsWith(textView(get(f, "topic")), "tickers."))
        return false;
    forEachDataElement(get(f, "data"), [&](Node e) {
        if (Node el = e.if_object())
            if (auto t = mapBybitTicker(*el, ctx))
                out.push_back(std::move(*t));
    });
    return true;
}

bool parseBitgetTickers(Node f, std::vector<SymbolTickerPayload>& out)
{
    Node arg = obj(get(f, "arg"));
    if (!arg || !equalsLower(bitgetChannel(*arg), "ticker"))
        return false;
    const QString fallback = bitgetSymbol(*arg);
    if (Node data = arr(get(f, "data")))
        for (Node e : data)
            if (Node el = e.if_object())
                if (auto t = mapBitgetTicker(*el, fallback))
                    out.push_back(std::move(*t));
    return true;
}

bool parseHtxTickers(Node f, std::vector<SymbolTickerPayload>& out)
{
    const Str ch = textView(get(f, "ch"));
    Node tick = obj(get(f, "tick"));
    if (!startsWith(ch, "market.") || !endsWith(ch, ".detail") || endsWith(ch, ".trade.detail") || !tick)
        return false;
    const QString channelSymbol = htxChannelSymbol(ch);
    const QString symbol = GeneralUtils::normalizeSymbolPair(channelSymbol);
    if (symbol.isEmpty())
        return true;
    const QString mode = htxContractMode(channelSymbol);
    const auto close = num(get(*tick, "close"));
    const auto vol = MarketVolumeNormalizer::htx(num(first(*tick, "amount", "vol")), !mode.isEmpty(), close,
                                                 num(get(*tick, "trade_turnover")), num(get(*tick, "vol")));
    SymbolTickerPayload t;
    t.symbol = symbol;
    t.mode = mode;
    t.lastPrice = close;
    t.highPrice = num(get(*tick, "high"));
    t.lowPrice = num(get(*tick, "low"));
    t.volume = vol.volume;
    t.quoteVolume = vol.quoteVolume;
    t.priceChangePercent = percentOf(close, num(get(*tick, "open")));
    out.push_back(std::move(t));
    return true;
}

// A Binance ticker event, or a REST ticker row (long keys, no event type). Other events that happen to
// carry a symbol (candles, trades, depth) are not tickers.
bool isBinanceTickerShape(Node o)
{
    if (Node e = get(o, "e")) {
        const Str type = textView(e);
        return type == "24hrTicker" || type == "24hrMiniTicker";
    }
    return get(o, "symbol") && get(o, "lastPrice");
}

std::optional<SymbolTickerPayload> mapBinanceTicker(Node v)
{
    Node o = v.if_object();
    if (!o)
        return std::nullopt;
    Node s = first(*o, "s", "symbol");
    if (!s || !s->is_string() || s->get_string().empty())
        return std::nullopt;
    SymbolTickerPayload t;
    t.symbol = qstr(Str(s->get_string()));
    t.lastPrice = num(first(*o, "c", "lastPrice"));
    t.highPrice = num(first(*o, "h", "highPrice"));
    t.lowPrice = num(first(*o, "l", "lowPrice"));
    t.volume = MarketVolumeNormalizer::validVolume(num(first(*o, "v", "volume")));
    t.quoteVolume = MarketVolumeNormalizer::validVolume(num(first(*o, "q", "quoteVolume")));
    t.priceChangePercent = num(first(*o, "P", "priceChangePercent"));
    if (!t.priceChangePercent) {
        const auto open = num(first(*o, "o", "openPrice"));
        if (t.lastPrice && open && *open != 0)
            t.priceChangePercent = (*t.lastPrice - *open) / *open * 100.0;
    }
    return t;
}

// Which exchange forms a frame can be: each parser needs its key ("topic" at Bybit, "arg" at OKX and
// Bitget, "ch" at HTX), so the others are skipped without looking.
struct Shape
{
    bool topic = false;
    bool arg = false;
    bool ch = false;
};

Shape shapeOf(Node f)
{
    Shape sh;
    sj::object o;
    if (!f.is_object() || f.objectInto(o))
        return sh;
    for (const sj::key_value_pair kv : o) {
        sh.topic = sh.topic || sameKey(kv.key, "topic");
        sh.arg = sh.arg || sameKey(kv.key, "arg");
        sh.ch = sh.ch || sameKey(kv.key, "ch");
    }
    return sh;
}

void dropCandle(const ParsedKlinePayload& k, const QString& platform, CandleFault fault)
{
    MarketDropLog::note("socket", fault, platform + u' ' + k.symbol + u' ' + k.interval + u'@'
                                             + QString::number(k.kline.timestamp));
}

// Candles that break the candle rule are dropped here, one by one, and counted.
void keepValidCandles(std::vector<ParsedKlinePayload>& out, const QString& platform)
{
    std::erase_if(out, [&](const ParsedKlinePayload& k) {
        const CandleFault fault = CandleRule::check(k.kline, platform, k.interval);
        if (fault == CandleFault::None)
            return false;
        dropCandle(k, platform, fault);
        return true;
    });
}

// As keepValidCandles for candles that all have one interval, whose grid is given.
void keepValidCandles(std::vector<ParsedKlinePayload>& out, const QString& platform, const BarGrid& grid)
{
    std::erase_if(out, [&](const ParsedKlinePayload& k) {
        CandleFault fault = CandleRule::checkValues(k.kline);
        if (fault == CandleFault::None && k.kline.timestamp < 0)
            fault = CandleFault::OffGrid;
        if (fault == CandleFault::None)
            if (const auto open = grid.openTime(k.kline.timestamp); open && *open != k.kline.timestamp)
                fault = CandleFault::OffGrid;
        if (fault == CandleFault::None)
            return false;
        dropCandle(k, platform, fault);
        return true;
    });
}

std::vector<ParsedKlinePayload> dispatchKlines(Node v, const FrameKeys& f, DecodeCache& cache)
{
    std::vector<ParsedKlinePayload> out;
    if (f.frame) {
        BarGrid grid;
        if (f.topic && (parseBybitKlines(f, cache, out, grid), !out.empty())) {
            keepValidCandles(out, bybitPlatform(), grid);
            return out;
        }
        if (f.arg && (parseOkxKlines(f, out), !out.empty())) {
            keepValidCandles(out, QStringLiteral("OKX"));
            return out;
        }
        if (f.arg && (parseBitgetKlines(f, cache, out, grid), !out.empty())) {
            keepValidCandles(out, bitgetPlatform(), grid);
            return out;
        }
        if (f.ch && (parseHtxKlines(f.frame, out), !out.empty())) {
            keepValidCandles(out, QStringLiteral("HTX"));
            return out;
        }
    }
    parseBinanceKline(unwrapData(v, f), out);
    if (!out.empty())
        keepValidCandles(out, QStringLiteral("Binance"));
    return out;
}

std::vector<AggTradePayload> dispatchTrades(Node v, const FrameKeys& f, DecodeCache& cache,
                                            const MarketDecodeContext& ctx)
{
    std::vector<AggTradePayload> out;
    if (f.frame) {
        if (f.topic)
            parseBybitTrades(f, cache, ctx, out);
        if (out.empty() && f.arg)
            parseBitgetTrades(f, out);
        if (out.empty() && f.arg)
            parseOkxTrades(f, out);
        if (out.empty() && f.ch)
            parseHtxTrades(f.frame, out);
    }
    if (out.empty())
        parseBinanceTrade(unwrapData(v, f), ctx, out);
    // Batches come newest first at some exchanges: hand them on oldest first.
    if (out.size() > 1 && !std::is_sorted(out.begin(), out.end(), [](const auto& a, const auto& b) {
            return a.tradeTime < b.tradeTime;
        })) {
        std::vector<size_t> order(out.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return out[a].tradeTime < out[b].tradeTime; });
        std::vector<AggTradePayload> sorted;
        sorted.reserve(out.size());
        for (size_t i : order)
            sorted.push_back(std::move(out[i]));
        out.swap(sorted);
    }
    return out;
}

std::optional<DepthPayload> dispatchDepth(Node v, const MarketDecodeContext& ctx)
{
    if (Node f = v.if_object()) {
        const Shape sh = shapeOf(f);
        if (sh.topic)
            if (auto p = parseBybitDepth(f, ctx))
                return p;
        if (sh.arg) {
            if (auto p = parseOkxDepth(f))
                return p;
            if (auto p = parseBitgetDepth(f, ctx))
                return p;
        }
        if (sh.ch)
            if (auto p = parseHtxDepth(f))
                return p;
    }
    return parseBinanceDepth(unwrapData(v), ctx);
}

std::vector<SymbolTickerPayload> dispatchTickerShapes(Node v, const MarketDecodeContext& ctx);

// Prices no chart can place become "no value in this message"; the list keeps what it had.
void dropBadTickerPrices(std::vector<SymbolTickerPayload>& tickers)
{
    for (SymbolTickerPayload& t : tickers) {
        for (std::optional<double>* v : {&t.lastPrice, &t.highPrice, &t.lowPrice}) {
            if (*v && !CandleRule::isPrice(**v)) {
                MarketDropLog::note("ticker", CandleFault::OutOfRange, t.symbol);
                v->reset();
            }
        }
    }
}

std::vector<SymbolTickerPayload> dispatchTickers(Node v, const MarketDecodeContext& ctx)
{
    std::vector<SymbolTickerPayload> out = dispatchTickerShapes(v, ctx);
    dropBadTickerPrices(out);
    return out;
}

std::vector<SymbolTickerPayload> dispatchTickerShapes(Node v, const MarketDecodeContext& ctx)
{
    std::vector<SymbolTickerPayload> out;
    if (Node f = v.if_object()) {
        const Shape sh = shapeOf(f);
        if (sh.arg && parseOkxTickers(f, out) && !out.empty())
            return out;
        out.clear();
        if (sh.topic && parseBybitTickers(f, ctx, out) && !out.empty())
            return out;
        out.clear();
        if (sh.arg && parseBitgetTickers(f, out) && !out.empty())
            return out;
        out.clear();
        if (sh.ch && parseHtxTickers(f, out) && !out.empty())
            return out;
        out.clear();
    }
    Node d = unwrapData(v);
    if (Node a = d.if_array()) {
        out.reserve(a->size());
        for (Node e : a) {
            Node o = e.if_object();
            if (o && isBinanceTickerShape(*o))
                if (auto t = mapBinanceTicker(e))
                    out.push_back(std::move(*t));
        }
    } else if (Node o = d.if_object(); o && isBinanceTickerShape(*o)) {
        if (auto t = mapBinanceTicker(d))
            out.push_back(std::move(*t));
    }
    return out;
}

// ---- raw frames ---------------------------------------------------------------------------------

enum class Inflate
{
    Ok,
    NotGzip,
    TooLarge,
};

void ensureSize(std::string& buf, size_t n)
{
    if (buf.size() < n)
        buf.resize(std::max(n, buf.size() * 2));  // grows only, so no per-frame fill
}

// One zlib stream, reset per frame (its window is allocated once), inflating into a reused buffer
// that keeps simdjson's padding after the text.
class Gunzip
{
public:
    Gunzip()
    {
        std::memset(&m_zs, 0, sizeof m_zs);
        m_ok = inflateInit2(&m_zs, 16 + MAX_WBITS) == Z_OK;
    }
    ~Gunzip()
    {
        if (m_ok)
            inflateEnd(&m_zs);
    }
    Gunzip(const Gunzip&) = delete;
    Gunzip& operator=(const Gunzip&) = delete;

    // On Ok `out` holds `size` bytes and at least SIMDJSON_PADDING more.
    Inflate run(QByteArrayView in, qsizetype cap, std::string& out, size_t& size);

private:
    z_stream m_zs;
    bool m_ok = false;
};

Inflate Gunzip::run(QByteArrayView in, qsizetype cap, std::string& out, size_t& size)
{
    size = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(in.data());
    if (in.size() < 18 || b[0] != 0x1f || b[1] != 0x8b)
        return Inflate::NotGzip;
    if (!m_ok || inflateReset(&m_zs) != Z_OK)
        return Inflate::NotGzip;
    // Room from the trailer's length field, so one call usually does it; a wrong one (or bytes after
    // the member) only means growing. Deflate inflates at most 1032 times its size.
    const size_t n = size_t(in.size());
    const size_t isize = size_t(b[n - 4]) | size_t(b[n - 3]) << 8 | size_t(b[n - 2]) << 16 | size_t(b[n - 1]) << 24;
    size_t room = std::min({size_t(cap), n * 1032, std::max<size_t>(isize, 256)});
    ensureSize(out, room + simdjson::SIMDJSON_PADDING);
    z_stream& zs = m_zs;
    zs.next_in = const_cast<Bytef*>(b);
    zs.avail_in = static_cast<uInt>(n);
    size_t produced = 0;
    for (;;) {
        if (produced == room) {
            if (room >= size_t(cap)) {
                // Full at the cap: only fine if the stream ends exactly here.
                unsigned char probe;
                zs.next_out = &probe;
                zs.avail_out = 1;
                const int rc = inflate(&zs, Z_NO_FLUSH);
                if (rc == Z_STREAM_END && zs.avail_out == 1) {
                    size = produced;
                    return Inflate::Ok;
                }
                return Inflate::TooLarge;
            }
            room = std::min(size_t(cap), room * 2);
            ensureSize(out, room + simdjson::SIMDJSON_PADDING);
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(room - produced);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        produced = room - zs.avail_out;
        if (rc == Z_STREAM_END) {
            size = produced;
            return Inflate::Ok;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return Inflate::NotGzip;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            return Inflate::NotGzip;  // truncated
    }
}

} // namespace


struct MarketFrameDecoder::Impl
{
    DecodeCache cache;
    sj::parser parser;
    sj::element root;
    std::string padded;  // the frame's text, then SIMDJSON_PADDING bytes
    size_t textSize = 0;
    Gunzip gunzip;

    Impl() { padded.resize(64 * 1024); }

    QByteArrayView text() const { return QByteArrayView(padded.data(), qsizetype(textSize)); }

    bool parse()
    {
        auto r = parser.parse(padded.data(), textSize, false);
        if (r.error())
            return false;
        root = r.value_unsafe();
        return true;
    }

    // The decoded frame, or an invalid node when it does not decode (counted).
    Node decode(QByteArrayView raw, bool isText)
    {
        if (raw.size() > kMaxFrameBytes) {
            MarketDecodeStats::count(FrameDropReason::Oversized, raw.size());
            return {};
        }
        // A plain pong answers a text ping: nothing to decode, nothing wrong.
        if (isText && raw.size() <= 16 && equalsLower(trimView(Str(raw.data(), size_t(raw.size()))), "pong"))
            return {};
        // The room a bomb or a huge frame took is not kept.
        if (padded.size() > 4 * 1024 * 1024)
            padded = std::string(64 * 1024, '\0');
        bool wasGzip = false;
        Inflate inflated = Inflate::NotGzip;
        if (!isText)
            inflated = gunzip.run(raw, kMaxInflatedBytes, padded, textSize);
        switch (inflated) {
        case Inflate::Ok: wasGzip = true; break;
        case Inflate::TooLarge: MarketDecodeStats::count(FrameDropReason::Oversized, raw.size()); return {};
        case Inflate::NotGzip:
            ensureSize(padded, size_t(raw.size()) + simdjson::SIMDJSON_PADDING);
            std::memcpy(padded.data(), raw.data(), size_t(raw.size()));
            textSize = size_t(raw.size());
            break;
        }
        if (parse())
            return Node(root);
        MarketDecodeStats::count(!isText && !wasGzip ? FrameDropReason::BadGzip : FrameDropReason::Malformed,
                                 raw.size());
        return {};
    }
};

MarketFrameDecoder::MarketFrameDecoder()
    : m_impl(std::make_unique<Impl>())
{
}

MarketFrameDecoder::~MarketFrameDecoder() = default;

std::optional<bj::value> MarketFrameDecoder::decodeJson(QByteArrayView raw, bool isText)
{
    if (!m_impl->decode(raw, isText))
        return std::nullopt;
    const QByteArrayView text = m_impl->text();
    boost::system::error_code ec;
    bj::value v = bj::parse(bj::string_view(text.data(), static_cast<size_t>(text.size())), ec);
    if (ec)
        return std::nullopt;
    return v;
}

MarketFrameDecoder::KlineSocketMessage MarketFrameDecoder::decodeKlineSocketFrame(QByteArrayView raw, bool isText,
                                                                                  const MarketDecodeContext& ctx)
{
    KlineSocketMessage m;
    const Node v = m_impl->decode(raw, isText);
    if (!v)
        return m;
    m.decoded = true;
    const FrameKeys keys = frameKeys(v);
    m.klines = dispatchKlines(v, keys, m_impl->cache);
    if (!m.klines.empty())
        return m;
    m.trades = dispatchTrades(v, keys, m_impl->cache, ctx);
    if (!m.trades.empty())
        return m;
    m.depth = dispatchDepth(v, ctx);
    return m;
}

MarketFrameDecoder::MarketSocketMessage MarketFrameDecoder::decodeMarketSocketFrame(QByteArrayView raw, bool isText,
                                                                                    const MarketDecodeContext& ctx)
{
    MarketSocketMessage m;
    const Node v = m_impl->decode(raw, isText);
    if (!v)
        return m;
    m.decoded = true;
    m.tickers = dispatchTickers(v, ctx);
    if (m.tickers.empty())
        m.trades = dispatchTrades(v, frameKeys(v), m_impl->cache, ctx);
    return m;
}

std::vector<ParsedKlinePayload> MarketFrameDecoder::parseKlinePayloads(QByteArrayView raw, bool isText,
                                                                       const MarketDecodeContext&)
{
    const Node v = m_impl->decode(raw, isText);
    return v ? dispatchKlines(v, frameKeys(v), m_impl->cache) : std::vector<ParsedKlinePayload>{};
}

std::vector<AggTradePayload> MarketFrameDecoder::parseAggTradePayloads(QByteArrayView raw, bool isText,
                                                                       const MarketDecodeContext& ctx)
{
    const Node v = m_impl->decode(raw, isText);
    return v ? dispatchTrades(v, frameKeys(v), m_impl->cache, ctx) : std::vector<AggTradePayload>{};
}

std::optional<DepthPayload> MarketFrameDecoder::parseDepthPayload(QByteArrayView raw, bool isText,
                                                                 const MarketDecodeContext& ctx)
{
    const Node v = m_impl->decode(raw, isText);
    return v ? dispatchDepth(v, ctx) : std::nullopt;
}

std::vector<SymbolTickerPayload> MarketFrameDecoder::parseTickerPayloads(QByteArrayView raw, bool isText,
                                                                         const MarketDecodeContext& ctx)
{
    const Node v = m_impl->decode(raw, isText);
    return v ? dispatchTickers(v, ctx) : std::vector<SymbolTickerPayload>{};
}

std::vector<SymbolTickerPayload> MarketFrameDecoder::mapBinanceTickerRows(QByteArrayView json)
{
    std::vector<SymbolTickerPayload> out;
    const Node v = m_impl->decode(json, true);
    if (!v)
        return out;
    if (Node a = v.if_array()) {
        for (Node e : a)
            if (auto t = mapBinanceTicker(e))
                out.push_back(std::move(*t));
    } else if (auto t = mapBinanceTicker(v)) {
        out.push_back(std::move(*t));
    }
    dropBadTickerPrices(out);
    return out;
}

} // namespace morvi
