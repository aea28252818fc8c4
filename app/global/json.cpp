#include "global/json.h"
#include "global/json_elements.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>  // the library, compiled here only
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>
#include <cmath>
#include <string>

namespace morvi {

namespace {
const Json& nullJson()
{
    static const Json n;
    return n;
}

double numberAsDouble(const Json& v)
{
    switch (v.kind()) {
    case boost::json::kind::int64: return double(v.get_int64());
    case boost::json::kind::uint64: return double(v.get_uint64());
    case boost::json::kind::double_: return v.get_double();
    default: return 0.0;
    }
}

// Digits, a point, a sign and an exponent only, read whole by from_chars to a finite value; anything else
// (blanks, "inf", a value out of range) is left to the toolkit.
std::optional<double> plainDecimal(const char* first, const char* last)
{
    if (first == last || last - first > 64)
        return std::nullopt;
    if (*first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+')
        ++first;
    for (const char* p = first; p != last; ++p) {
        const char c = *p;
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    }
    double d = 0;
    const auto [end, ec] = std::from_chars(first, last, d);
    if (ec != std::errc() || end != last || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<double> finiteNumberText(std::string_view text)
{
    const std::optional<double> d = numberFromText(text);
    return d && std::isfinite(*d) ? d : std::nullopt;
}
} // namespace

std::optional<double> numberFromText(std::string_view utf8)
{
    if (const std::optional<double> plain = plainDecimal(utf8.data(), utf8.data() + utf8.size()))
        return plain;
    bool ok = false;
    const double d = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).trimmed().toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

namespace JsonRead {

const Json* find(const Json& obj, std::string_view key)
{
    const JsonObject* o = obj.if_object();
    return o ? o->if_contains(key) : nullptr;
}

const Json& field(const Json& obj, std::string_view key)
{
    const Json* f = find(obj, key);
    return f ? *f : nullJson();
}

QString asStr(const Json& v, const QString& def)
{
    switch (v.kind()) {
    case boost::json::kind::string: return fromJsonString(v.get_string());
    case boost::json::kind::int64: return QString::number(v.get_int64());
    case boost::json::kind::uint64: return QString::number(v.get_uint64());
    case boost::json::kind::double_: return QString::fromStdString(formatJsNumber(v.get_double()));
    case boost::json::kind::bool_: return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    default: return def;
    }
}

QString str(const Json& obj, std::string_view key, const QString& def)
{
    return asStr(field(obj, key), def);
}

std::optional<double> asNumOpt(const Json& v)
{
    if (v.is_number()) {
        const double d = numberAsDouble(v);
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (v.is_string())
        return finiteNumberText(view(v.get_string()));
    return std::nullopt;
}

double asNum(const Json& v, double def)
{
    return asNumOpt(v).value_or(def);
}

double num(const Json& obj, std::string_view key, double def)
{
    return asNum(field(obj, key), def);
}

std::optional<std::int64_t> asIntOpt(const Json& v)
{
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64()) {
        const auto u = v.get_uint64();
        if (u > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return std::int64_t(u);
    }
    std::optional<double> d;
    if (v.is_double())
        d = v.get_double();
    else if (v.is_string()) {
        const QString t = fromJsonString(v.get_string()).trimmed();
        bool ok = false;
        const qlonglong n = t.toLongLong(&ok);
        if (ok)
            return std::int64_t(n);
        d = numberFromText(view(v.get_string()));
    }
    if (!d || !std::isfinite(*d) || std::fabs(*d) > 9.2e18)
        return std::nullopt;
    return std::int64_t(std::trunc(*d));
}

std::int64_t asInt(const Json& v, std::int64_t def)
{
    return asIntOpt(v).value_or(def);
}

std::int64_t integer(const Json& obj, std::string_view key, std::int64_t def)
{
    return asInt(field(obj, key), def);
}

const QStringList& defaultTruthyTexts()
{
    static const QStringList texts{QStringLiteral("true"), QStringLiteral("1")};
    return texts;
}

bool asBool(const Json& v, bool def, const QStringList& truthy)
{
    if (v.is_bool())
        return v.get_bool();
    if (v.is_number())
        return numberAsDouble(v) != 0.0;
    if (v.is_string()) {
        const QString t = fromJsonString(v.get_string()).trimmed();
        if (t.isEmpty())
            return def;
        return truthy.contains(t, Qt::CaseInsensitive);
    }
    return def;
}

bool boolean(const Json& obj, std::string_view key, bool def, const QStringList& truthy)
{
    return asBool(field(obj, key), def, truthy);
}

JsonObject object(const Json& obj, std::string_view key)
{
    const Json& f = field(obj, key);
    return f.is_object() ? f.get_object() : JsonObject();
}

JsonArray array(const Json& obj, std::string_view key)
{
    const Json& f = field(obj, key);
    return f.is_array() ? f.get_array() : JsonArray();
}

} // namespace JsonRead

namespace JsonStrict {

namespace {
void setError(QString* error, std::string_view key, const char* kind)
{
    if (error)
        *error = QStringLiteral("field %1 is not %2").arg(QString::fromUtf8(key.data(), int(key.size())), QLatin1String(kind));
}
} // namespace

std::optional<QString> str(const Json& obj, std::string_view key, QString* error)
{
    const Json& f = JsonRead::field(obj, key);
    if (f.is_null())
        return std::nullopt;
    if (!f.is_string()) {
        setError(error, key, "a string");
        return std::nullopt;
    }
    return fromJsonString(f.get_string());
}

std::optional<double> num(const Json& obj, std::string_view key, QString* error)
{
    const Json& f = JsonRead::field(obj, key);
    if (f.is_null())
        return std::nullopt;
    if (!f.is_number()) {
        setError(error, key, "a number");
        return std::nullopt;
    }
    return numberAsDouble(f);
}

std::optional<std::int64_t> integer(const Json& obj, std::string_view key, QString* error)
{
    const Json& f = JsonRead::field(obj, key);
    if (f.is_null())
        return std::nullopt;
    if (f.is_int64())
        return f.get_int64();
    if (f.is_uint64() && f.get_uint64() <= std::uint64_t(INT64_MAX))
        return std::int64_t(f.get_uint64());
    if (f.is_double()) {
        const double d = f.get_double();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18)
            return std::int64_t(d);
    }
    setError(error, key, "an integer");
    return std::nullopt;
}

std::optional<bool> boolean(const Json& obj, std::string_view key, QString* error)
{
    const Json& f = JsonRead::field(obj, key);
    if (f.is_null())
        return std::nullopt;
    if (!f.is_bool()) {
        setError(error, key, "a boolean");
        return std::nullopt;
    }
    return f.get_bool();
}

} // namespace JsonStrict

namespace {

// Lays out d as ECMAScript Number::toString does into buf (at least 32 bytes); returns the length.
std::size_t formatJsNumberTo(char* buf, double d)
{
    if (std::isnan(d)) {
        std::memcpy(buf, "NaN", 3);
        return 3;
    }
    if (std::isinf(d)) {
        if (d > 0) {
            std::memcpy(buf, "Infinity", 8);
            return 8;
        }
        std::memcpy(buf, "-Infinity", 9);
        return 9;
    }
    if (d == 0) {
        buf[0] = '0';
        return 1;
    }
    // Shortest round-trip digits, then laid out as ECMAScript Number::toString does.
    char sci[40];
    const char* end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
    const char* p = sci;
    char* out = buf;
    if (*p == '-') {
        *out++ = '-';
        ++p;
    }
    char digits[24];
    int k = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.')
            digits[k++] = *p;
    ++p;  // 'e'
    int exp10 = 0;
    std::from_chars(*p == '+' ? p + 1 : p, end, exp10);
    while (k > 1 && digits[k - 1] == '0')
        --k;
    const int n = exp10 + 1;  // position of the decimal point
    if (k <= n && n <= 21) {
        std::memcpy(out, digits, std::size_t(k));
        out += k;
        std::memset(out, '0', std::size_t(n - k));
        out += n - k;
    } else if (0 < n && n <= 21) {
        std::memcpy(out, digits, std::size_t(n));
        out += n;
        *out++ = '.';
        std::memcpy(out, digits + n, std::size_t(k - n));
        out += k - n;
    } else if (-6 < n && n <= 0) {
        *out++ = '0';
        *out++ = '.';
        std::memset(out, '0', std::size_t(-n));
        out += -n;
        std::memcpy(out, digits, std::size_t(k));
        out += k;
    } else {
        *out++ = digits[0];
        if (k > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, std::size_t(k - 1));
            out += k - 1;
        }
        *out++ = 'e';
        const int e = n - 1;
        *out++ = e >= 0 ? '+' : '-';
        out = std::to_chars(out, out + 8, std::abs(e)).ptr;
    }
    return std::size_t(out - buf);
}

} // namespace

std::string formatJsNumber(double d)
{
    char buf[48];
    return std::string(buf, formatJsNumberTo(buf, d));
}

namespace {

// Whether any of the eight bytes is a control character, a quote or a backslash.
inline bool hasEscapes(std::uint64_t x)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const std::uint64_t quote = x ^ (ones * '"');
    const std::uint64_t backslash = x ^ (ones * '\\');
    return (((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)) & highs;
}

inline std::uint64_t load8(const char* s)
{
    std::uint64_t x;
    std::memcpy(&x, s, 8);
    return x;
}

inline std::uint64_t load4(const char* s)
{
    std::uint32_t x;
    std::memcpy(&x, s, 4);
    return x;
}

// Whether JSON writes the text as it is between quotes (no control character, quote or backslash), read eight
// bytes at a time; a short text is read as eight bytes in one (some twice, the rest filled with a plain byte).
[[gnu::always_inline]] inline bool isPlainText(const char* s, std::size_t n)
{
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (hasEscapes(load8(s + i)))
                return false;
        return !hasEscapes(load8(s + n - 8));
    }
    if (n >= 4)
        return !hasEscapes(load4(s) | load4(s + n - 4) << 32);
    if (n == 0)
        return true;
    const std::uint64_t bytes = std::uint64_t(static_cast<unsigned char>(s[0]))
                                | std::uint64_t(static_cast<unsigned char>(s[n / 2])) << 8
                                | std::uint64_t(static_cast<unsigned char>(s[n - 1])) << 16;
    return !hasEscapes(bytes | 0x6161616161000000ull);
}

// memcpy(p, s, n), short texts (most keys and names) without a call.
inline void copyText(char* p, const char* s, std::size_t n)
{
    if (n > 16) {
        std::memcpy(p, s, n);
    } else if (n >= 8) {
        std::memcpy(p, s, 8);
        std::memcpy(p + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(p, s, 4);
        std::memcpy(p + n - 4, s + n - 4, 4);
    } else if (n > 0) {
        p[0] = s[0];
        p[n / 2] = s[n / 2];
        p[n - 1] = s[n - 1];
    }
}

// Writes s quoted and escaped at p, which has room for 6 bytes a character and the quotes; returns the end.
char* escapedTo(char* p, std::string_view s)
{
    static constexpr char hex[] = "0123456789abcdef";
    *p++ = '"';
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != '"' && c != '\\') {
            *p++ = ch;
            continue;
        }
        *p++ = '\\';
        switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\b': *p++ = 'b'; break;
        case '\f': *p++ = 'f'; break;
        case '\n': *p++ = 'n'; break;
        case '\r': *p++ = 'r'; break;
        case '\t': *p++ = 't'; break;
        default:
            *p++ = 'u';
            *p++ = '0';
            *p++ = '0';
            *p++ = hex[c >> 4];
            *p++ = hex[c & 15];
        }
    }
    *p++ = '"';
    return p;
}

// Room writeDouble needs in a buffer.
constexpr std::size_t kDoubleRoom = 48;

// The shortest text of a (not integral, 2^-30 <= a < 2^53) in fixed notation as std::to_chars writes it, at buf
// (with room for kDoubleRoom bytes): its digits worked out exactly in 128 bits; returns the end, or nullptr for a
// value outside that range.
char* shortestFixedTo(char* buf, double a)
{
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int biased = int(bits >> 52);
    const std::uint64_t fraction = bits & ((std::uint64_t(1) << 52) - 1);
    // a = c / 2^m.
    const int m = 1075 - biased;
    if (biased == 0 || (bits >> 63) != 0 || m < 1 || m > 82)
        return nullptr;
    const std::uint64_t c = fraction | (std::uint64_t(1) << 52);
    // The values that read back as a, in units of 2^-(m+2): [low, high], the ends in when c is even.
    const std::uint64_t mid = 4 * c;
    const std::uint64_t low = fraction == 0 ? mid - 1 : mid - 2;
    const std::uint64_t high = mid + 2;
    const bool endsIn = (c & 1) == 0;
    static constexpr std::uint64_t kPow5[] = {1ull,
                                              5ull,
                                              25ull,
                                              125ull,
                                              625ull,
                                              3125ull,
                                              15625ull,
                                              78125ull,
                                              390625ull,
                                              1953125ull,
                                              9765625ull,
                                              48828125ull,
                                              244140625ull,
                                              1220703125ull,
                                              6103515625ull,
                                              30517578125ull,
                                              152587890625ull,
                                              762939453125ull,
                                              3814697265625ull,
                                              19073486328125ull,
                                              95367431640625ull,
                                              476837158203125ull,
                                              2384185791015625ull,
                                              11920928955078125ull,
                                              59604644775390625ull,
                                              298023223876953125ull,
                                              1490116119384765625ull};
    // With j digits after the point a value x (in those units) is x * 10^j / 2^(m+2) = x * 5^j / 2^(m+2-j) of
    // the last place: the first and last multiples of 10^-j in the range and a's own, from j digits more than the
    // range's width needs (so that several are in it; the shift then stays under 64).
    using u128 = unsigned __int128;
    int j = ((m * 78913) >> 18) + 2;
    const int shift = m + 2 - j;
    if (j >= int(std::size(kPow5)) || shift >= 64)
        return nullptr;
    const std::uint64_t below = (std::uint64_t(1) << shift) - 1;
    const u128 pLow = u128(low) * kPow5[j], pMid = u128(mid) * kPow5[j], pHigh = u128(high) * kPow5[j];
    std::uint64_t first = std::uint64_t(pLow >> shift) + ((std::uint64_t(pLow) & below) != 0 || !endsIn);
    std::uint64_t last = std::uint64_t(pHigh >> shift) - ((std::uint64_t(pHigh) & below) == 0 && !endsIn);
    std::uint64_t digits = std::uint64_t(pMid >> shift);
    const std::uint64_t rest = std::uint64_t(pMid) & below;
    // Fewer digits while a multiple of their unit stays in the range, with what a's own digits lose: the last
    // digit dropped and whether all below it were zeros.
    int dropped = -1;
    bool zerosBelow = rest == 0;
    while (j > 1 && (first + 9) / 10 <= last / 10) {
        first = (first + 9) / 10;
        last /= 10;
        zerosBelow = zerosBelow && dropped <= 0;
        dropped = int(digits % 10);
        digits /= 10;
        --j;
    }
    if (j <= 1 && (first + 9) / 10 <= last / 10)
        return nullptr;
    // The one nearest to a, halfway to the even one, kept in the range.
    const bool up = dropped < 0 ? rest > (below >> 1) + 1 || (rest == (below >> 1) + 1 && (digits & 1) != 0)
                                : dropped > 5 || (dropped == 5 && (!zerosBelow || (digits & 1) != 0));
    digits = std::clamp(digits + up, first, last);
    // Laid out with j digits after the point: the digits written as 24, zeros in front, first.
    // The eight digits of n < 10^8 as ASCII in a word, the first in its lowest byte: split in halves of four,
    // of two and of one digit at once in the word's lanes.
    const auto eight = [](std::uint32_t n) {
        const std::uint64_t halves = std::uint64_t(n / 10000) | (std::uint64_t(n % 10000) << 32);
        const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Full;
        const std::uint64_t pairs = hundreds | ((halves - hundreds * 100) << 16);
        const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
        return (tens | ((pairs - tens * 10) << 8)) | 0x3030303030303030ull;
    };
    constexpr std::uint64_t kE8 = 100000000;
    char text[48];
    const std::uint64_t words[3] = {eight(std::uint32_t(digits / (kE8 * kE8))),
                                    eight(std::uint32_t(digits / kE8 % kE8)), eight(std::uint32_t(digits % kE8))};
    std::memcpy(text, words, sizeof words);
    static constexpr std::uint64_t kPow10[] = {1ull,
                                               10ull,
                                               100ull,
                                               1000ull,
                                               10000ull,
                                               100000ull,
                                               1000000ull,
                                               10000000ull,
                                               100000000ull,
                                               1000000000ull,
                                               10000000000ull,
                                               100000000000ull,
                                               1000000000000ull,
                                               10000000000000ull,
                                               100000000000000ull,
                                               1000000000000000ull,
                                               10000000000000000ull,
                                               100000000000000000ull,
                                               1000000000000000000ull,
                                               10000000000000000000ull};
    // The count of digits: from the bits, one less or the count.
    const int guess = ((64 - std::countl_zero(digits | 1)) * 1233) >> 12;
    const int count = guess + int(digits >= kPow10[guess]);
    const char* p = text + (24 - count);
    char* out = buf;
    if (count > j) {
        // The digits before the point, then the rest written after the point (24 bytes taken, those past the
        // digits written over after).
        const int whole = count - j;
        std::memcpy(out, p, 24);
        out[whole] = '.';
        std::memcpy(out + whole + 1, p + whole, 24);
        return out + count + 1;
    }
    out[0] = '0';
    out[1] = '.';
    std::memset(out + 2, '0', 16);
    std::memcpy(out + 2 + (j - count), p, 24);
    return out + 2 + j;
}

// d as writeJson writes it into buf; returns the end.
char* doubleTo(char* buf, double d)
{
    if (!std::isfinite(d)) {
        std::memcpy(buf, "null", 4);  // JSON has no NaN or Infinity
        return buf + 4;
    }
    const double a = std::fabs(d);
    if (std::trunc(d) == d) {
        if (a < 9007199254740992.0) {
            // Integral and exact as an integer: its digits are the shortest form.
            char* p = std::to_chars(buf, buf + 24, std::int64_t(d)).ptr;
            *p++ = '.';
            *p++ = '0';
            return p;
        }
    } else if (a >= 1e-6 && a < 1e15) {
        // A fraction that writes without an exponent: the shortest fixed form has the same digits, laid out alike.
        char* p = buf;
        if (d < 0)
            *p++ = '-';
        if (char* end = shortestFixedTo(p, a))
            return end;
        return std::to_chars(buf, buf + kDoubleRoom, d, std::chars_format::fixed).ptr;
    }
    std::size_t len = formatJsNumberTo(buf, d);
    if (!std::memchr(buf, '.', len) && !std::memchr(buf, 'e', len)) {
        buf[len++] = '.';
        buf[len++] = '0';
    }
    return buf + len;
}

// doubleTo through a small table of the texts last made, by the double's bits: a text often carries the same value
// more than once (a point and the fill or label drawn at it).
char* knownDoubleTo(char* buf, double d)
{
    struct Known
    {
        std::uint64_t bits;
        std::uint8_t length;  // 0: none held
        char text[23];
    };
    static_assert(sizeof(Known) == 32);
    constexpr int kSlotBits = 10;
    thread_local Known known[1 << kSlotBits];
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    Known& k = known[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
    if (k.length != 0 && k.bits == bits) {
        std::memcpy(buf, k.text, sizeof k.text);
        return buf + k.length;
    }
    char* end = doubleTo(buf, d);
    const std::size_t length = std::size_t(end - buf);
    if (length <= sizeof k.text) {
        k.bits = bits;
        k.length = std::uint8_t(length);
        std::memcpy(k.text, buf, length);
    }
    return end;
}

void writeString(std::string& out, std::string_view s)
{
    const std::size_t n = out.size();
    if (isPlainText(s.data(), s.size())) {
        out.resize(n + s.size() + 2);
        char* p = out.data() + n;
        p[0] = '"';
        std::memcpy(p + 1, s.data(), s.size());
        p[s.size() + 1] = '"';
        return;
    }
    out.resize(n + 6 * s.size() + 2);
    out.resize(std::size_t(escapedTo(out.data() + n, s) - out.data()));
}

void writeDouble(std::string& out, double d)
{
    char buf[kDoubleRoom];
    out.append(buf, std::size_t(doubleTo(buf, d) - buf));
}

// member(kv, first) for each member of o, in keyOrder's order where one is given.
template <typename Member>
void forEachMember(const JsonObject& o, JsonKeyOrder keyOrder, Member&& member)
{
    if (keyOrder && !o.empty()) {
        std::vector<const boost::json::key_value_pair*> members;
        keyOrder(o, members);
        for (std::size_t i = 0; i < members.size(); ++i)
            member(*members[i], i == 0);
        return;
    }
    bool first = true;
    for (const auto& kv : o) {
        member(kv, first);
        first = false;
    }
}

// The compact writer: it writes through a buffer of its own, appended to the string whenever it fills up and when
// the writer is done.
class CompactWriter
{
public:
    CompactWriter(std::string& out, JsonKeyOrder keyOrder) : m_out(out), m_keyOrder(keyOrder) {}
    ~CompactWriter() { flush(); }
    CompactWriter(const CompactWriter&) = delete;
    CompactWriter& operator=(const CompactWriter&) = delete;

    void value(const Json& v) { item(v); }

    void elements(const Json* first, const Json* last)
    {
        for (const Json* v = first; v != last; ++v) {
            if (v != first)
                put(',');
            item(*v);
        }
    }

    void array(const JsonArray& a)
    {
        if (a.empty()) {
            put("[]", 2);
            return;
        }
        put('[');
        bool first = true;
        for (const Json& v : a) {
            if (!first)
                put(',');
            first = false;
            item(v);
        }
        put(']');
    }

    void object(const JsonObject& o)
    {
        if (o.empty()) {
            put("{}", 2);
            return;
        }
        if (m_keyOrder) {
            put('{');
            forEachMember(o, m_keyOrder, [this](const boost::json::key_value_pair& kv, bool first) { member(kv, first ? 0 : ','); });
        } else {
            // The brace goes with the first key, a comma with each other.
            char before = '{';
            for (const auto& kv : o) {
                string(std::string_view(kv.key().data(), kv.key().size()), before, ':');
                before = ',';
                item(kv.value());
            }
        }
        put('}');
    }

private:
    // A value inside a list or a map: its containers through their own calls, the rest written here.
    [[gnu::always_inline]] void item(const Json& v)
    {
        switch (v.kind()) {
        case boost::json::kind::null: put("null", 4); return;
        case boost::json::kind::bool_:
            if (v.get_bool())
                put("true", 4);
            else
                put("false", 5);
            return;
        case boost::json::kind::int64: {
            char* p = room(24);
            done(std::to_chars(p, p + 24, v.get_int64()).ptr);
            return;
        }
        case boost::json::kind::uint64: {
            char* p = room(24);
            done(std::to_chars(p, p + 24, v.get_uint64()).ptr);
            return;
        }
        case boost::json::kind::double_: done(knownDoubleTo(room(kDoubleRoom), v.get_double())); return;
        case boost::json::kind::string: string(view(v.get_string()), 0); return;
        case boost::json::kind::array: array(v.get_array()); return;
        case boost::json::kind::object: object(v.get_object()); return;
        }
    }

    // The key after `before` where it is not 0, then its value.
    void member(const boost::json::key_value_pair& kv, char before)
    {
        string(std::string_view(kv.key().data(), kv.key().size()), before, ':');
        value(kv.value());
    }

    // s quoted, after `before` and followed by `after` where they are not 0.
    [[gnu::always_inline]] void string(std::string_view s, char before, char after = 0)
    {
        const std::size_t n = s.size();
        if (6 * n + 4 > kBuffer) {
            // Longer than the buffer: written straight onto the string.
            flush();
            if (before)
                m_out += before;
            writeString(m_out, s);
            if (after)
                m_out += after;
            return;
        }
        if (isPlainText(s.data(), n)) {
            char* p = room(n + 4);
            if (before)
                *p++ = before;
            *p++ = '"';
            copyText(p, s.data(), n);
            p += n;
            *p++ = '"';
            if (after)
                *p++ = after;
            done(p);
            return;
        }
        char* p = room(6 * n + 4);
        if (before)
            *p++ = before;
        p = escapedTo(p, s);
        if (after)
            *p++ = after;
        done(p);
    }

    static constexpr std::size_t kBuffer = 2048;

    // At least n bytes (n <= kBuffer) of room in the buffer.
    char* room(std::size_t n)
    {
        if (kBuffer - m_used < n)
            flush();
        return m_buffer + m_used;
    }
    void done(const char* p) { m_used = std::size_t(p - m_buffer); }
    void flush()
    {
        m_out.append(m_buffer, m_used);
        m_used = 0;
    }
    void put(char c) { *room(1) = c, ++m_used; }
    void put(const char* t, std::size_t n)
    {
        std::memcpy(room(n), t, n);
        m_used += n;
    }

    std::string& m_out;
    JsonKeyOrder m_keyOrder;
    std::size_t m_used = 0;
    char m_buffer[kBuffer];
};

template <typename Int>
void writeInteger(std::string& out, Int i)
{
    char buf[24];
    out.append(buf, std::size_t(std::to_chars(buf, buf + sizeof buf, i).ptr - buf));
}

void writeObject(std::string& out, const JsonObject& o, int indent, int depth, JsonKeyOrder keyOrder);

void writeValue(std::string& out, const Json& v, int indent, int depth, JsonKeyOrder keyOrder = nullptr)
{
    auto newline = [&](int d) {
        if (indent < 0)
            return;
        out += '\n';
        out.append(std::size_t(indent * d), ' ');
    };
    switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: writeInteger(out, v.get_int64()); break;
    case boost::json::kind::uint64: writeInteger(out, v.get_uint64()); break;
    case boost::json::kind::double_: writeDouble(out, v.get_double()); break;
    case boost::json::kind::string: writeString(out, view(v.get_string())); break;
    case boost::json::kind::array: {
        const JsonArray& a = v.get_array();
        out += '[';
        if (a.empty()) {
            out += ']';
            break;
        }
        bool first = true;
        for (const Json& item : a) {
            if (!first)
                out += ',';
            first = false;
            newline(depth + 1);
            writeValue(out, item, indent, depth + 1, keyOrder);
        }
        newline(depth);
        out += ']';
        break;
    }
    case boost::json::kind::object: writeObject(out, v.get_object(), indent, depth, keyOrder); break;
    }
}

void writeObject(std::string& out, const JsonObject& o, int indent, int depth, JsonKeyOrder keyOrder)
{
    auto newline = [&](int d) {
        if (indent < 0)
            return;
        out += '\n';
        out.append(std::size_t(indent * d), ' ');
    };
    out += '{';
    if (o.empty()) {
        out += '}';
        return;
    }
    auto member = [&](const boost::json::key_value_pair& kv, bool first) {
        if (!first)
            out += ',';
        newline(depth + 1);
        writeString(out, std::string_view(kv.key().data(), kv.key().size()));
        out += indent < 0 ? ":" : ": ";
        writeValue(out, kv.value(), indent, depth + 1, keyOrder);
    };
    forEachMember(o, keyOrder, member);
    newline(depth);
    out += '}';
}

// Builds values like Boost's own parser, but reads doubles with std::from_chars:
// the stock conversion can be off by one unit in the last place.
struct ValueHandler
{
    static constexpr std::size_t max_object_size = JsonObject::max_size();
    static constexpr std::size_t max_array_size = JsonArray::max_size();
    static constexpr std::size_t max_key_size = boost::json::string::max_size();
    static constexpr std::size_t max_string_size = boost::json::string::max_size();

    boost::json::value_stack st;
    std::string number;

    ValueHandler(unsigned char* temp, std::size_t size) : st(boost::json::storage_ptr(), temp, size) {}

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_object_begin(boost::json::error_code&) { return true; }
    bool on_object_end(std::size_t n, boost::json::error_code&)
    {
        st.push_object(n);
        return true;
    }
    bool on_array_begin(boost::json::error_code&) { return true; }
    bool on_array_end(std::size_t n, boost::json::error_code&)
    {
        st.push_array(n);
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&)
    {
        st.push_chars(s);
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&)
    {
        st.push_key(s);
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&)
    {
        st.push_chars(s);
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&)
    {
        st.push_string(s);
        return true;
    }
    bool on_number_part(boost::json::string_view s, boost::json::error_code&)
    {
        number.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&)
    {
        number.clear();
        st.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&)
    {
        number.clear();
        st.push_uint64(u);
        return true;
    }
    bool on_double(double d, boost::json::string_view s, boost::json::error_code&)
    {
        number.append(s.data(), s.size());
        double exact = 0;
        const auto res = std::from_chars(number.data(), number.data() + number.size(), exact);
        if (res.ec == std::errc() && res.ptr == number.data() + number.size())
            d = exact;
        number.clear();
        st.push_double(d);
        return true;
    }
    bool on_bool(bool b, boost::json::error_code&)
    {
        st.push_bool(b);
        return true;
    }
    bool on_null(boost::json::error_code&)
    {
        st.push_null();
        return true;
    }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

boost::json::parse_options parseOptions()
{
    boost::json::parse_options opt;
    opt.max_depth = 1000;  // deep enough for any stored document, bounded for hostile input
    return opt;
}

} // namespace

bool eraseKey(JsonObject& obj, std::string_view key)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return false;
    // Rebuild without the key: erase() would move the last member into the gap.
    JsonObject kept(obj.storage());
    kept.reserve(obj.size() - 1);
    for (auto& kv : obj)
        if (&kv != &*it)
            kept.emplace(kv.key(), std::move(kv.value()));
    obj = std::move(kept);
    return true;
}

void appendJson(std::string& out, const Json& v, int indent, JsonKeyOrder keyOrder)
{
    if (indent < 0)
        CompactWriter(out, keyOrder).value(v);
    else
        writeValue(out, v, indent, 0, keyOrder);
}

void appendJson(std::string& out, const JsonObject& o, int indent, JsonKeyOrder keyOrder)
{
    if (indent < 0)
        CompactWriter(out, keyOrder).object(o);
    else
        writeObject(out, o, indent, 0, keyOrder);
}

void appendJsonElements(std::string& out, const Json* first, const Json* last)
{
    CompactWriter(out, nullptr).elements(first, last);
}

void appendJsonString(std::string& out, std::string_view s)
{
    writeString(out, s);
}

void appendJsonNumber(std::string& out, double d)
{
    writeDouble(out, d);
}

void appendKnownJsonNumber(std::string& out, double d)
{
    char buf[kDoubleRoom];
    out.append(buf, std::size_t(knownDoubleTo(buf, d) - buf));
}

char* knownJsonNumberTo(char* buf, double d)
{
    static_assert(kKnownJsonNumberRoom == kDoubleRoom);
    return knownDoubleTo(buf, d);
}

std::string writeJson(const Json& v, int indent)
{
    std::string out;
    appendJson(out, v, indent);
    return out;
}

QByteArray writeJsonBytes(const Json& v, int indent)
{
    const std::string s = writeJson(v, indent);
    return QByteArray(s.data(), qsizetype(s.size()));
}

std::optional<Json> parseJson(std::string_view text, boost::json::storage_ptr sp)
{
    try {
        // The work stack starts on ours; it grows onto the heap only for big documents.
        unsigned char temp[4096];
        boost::json::basic_parser<ValueHandler> p(parseOptions(), temp, sizeof temp);
        p.handler().st.reset(std::move(sp));
        boost::json::error_code ec;
        const std::size_t used = p.write_some(false, text.data(), text.size(), ec);
        if (ec || used < text.size() || !p.done())
            return std::nullopt;
        return p.handler().st.release();
    } catch (const std::exception&) {
        return std::nullopt;  // size limits of the value types
    }
}

std::optional<Json> parseJson(std::string_view text)
{
    return parseJson(text, boost::json::storage_ptr());
}

std::optional<Json> parseJson(const QByteArray& bytes)
{
    return parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

} // namespace morvi
