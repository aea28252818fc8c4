#include "pages/window/blueprints_order_record/order_payload_values.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace morvi {

namespace {

// The key sets of each key, found by its length and then compared whole: a reload looks up every key of every
// payload.
class KeyIndex
{
public:
    static constexpr std::size_t kLongest = 16;

    KeyIndex()
    {
        add(kPayloadPrice, {"avgprice", "avgpx", "fillprice", "filledprice", "executedprice", "price", "px", "p"});
        add(kPayloadQuantity, {"executedqty", "executedquantity", "filledqty", "fillqty", "cumqty", "accfillqty",
                               "quantity", "qty", "size", "sz", "q"});
        // Cumulative filled quantity of an order.
        add(kPayloadFilledQuantity, {"executedqty", "executedquantity", "filledqty", "fillqty", "cumqty", "accfillqty"});
        add(kPayloadSymbol, {"symbol", "instid"});
        add(kPayloadSide, {"side", "s"});
        add(kPayloadOrderType, {"ordertype", "ordtype"});
        add(kPayloadStatus, {"status", "state"});
        add(kPayloadOpenAmount, {"quoteqty", "quotequantity", "quoteamount", "cumquote", "notional", "ordervalue",
                                 "executedvalue", "amount"});
        add(kPayloadReduceOnly, {"reduceonly"});
        add(kPayloadCloseAll, {"closeall"});
    }

    // The sets of a payload key as it stands; 0 for none.
    std::uint32_t find(std::string_view rawKey) const
    {
        // Built in registers: bytes stored one by one and read back as words would wait on the stores.
        std::uint64_t lo = 0, hi = 0;
        std::size_t n = 0;
        for (char c : rawKey) {
            if (c == '_')
                continue;
            if (n == kLongest)
                return 0;
            const std::uint64_t b = c >= 'A' && c <= 'Z' ? std::uint64_t(c - 'A' + 'a') : std::uint64_t((unsigned char)c);
            if (n < 8)
                lo |= b << (8 * n);
            else
                hi |= b << (8 * (n - 8));
            ++n;
        }
        return findWords(n, lo, hi);
    }
    // The sets of a key of n bytes, lower-cased with "_" removed, given as its words (zero after its end).
    std::uint32_t findWords(std::size_t n, std::uint64_t lo, std::uint64_t hi) const
    {
        if (n == 0 || n > kLongest)
            return 0;
        for (const Entry& e : m_byLength[n])
            if (e.words[0] == lo && e.words[1] == hi)
                return e.sets;
        return 0;
    }

private:
    // A key's bytes, zero after its end.
    struct Entry
    {
        std::uint64_t words[2];
        std::uint32_t sets;
    };

    void add(OrderPayloadKey set, std::initializer_list<const char*> keys)
    {
        for (const char* k : keys) {
            Entry e{{0, 0}, 1u << set};
            for (std::size_t i = 0; k[i]; ++i)
                e.words[i / 8] |= std::uint64_t((unsigned char)k[i]) << (8 * (i % 8));
            std::vector<Entry>& same = m_byLength[std::strlen(k)];
            const auto it = std::find_if(same.begin(), same.end(), [&e](const Entry& o) {
                return o.words[0] == e.words[0] && o.words[1] == e.words[1];
            });
            if (it == same.end())
                same.push_back(e);
            else
                it->sets |= e.sets;
        }
    }

    std::array<std::vector<Entry>, kLongest + 1> m_byLength;
};

const KeyIndex& keyIndex()
{
    static const KeyIndex index;
    return index;
}

constexpr std::uint32_t kAllSets = (1u << kPayloadKeyCount) - 1;
// Maps and lists nested deeper than this are not searched.
constexpr int kDeepest = 4;

OrderPayloadValue valueOf(const Json& v)
{
    OrderPayloadValue out;
    out.json = &v;
    if (v.is_string()) {
        out.isString = true;
        out.string = std::string_view(v.get_string().data(), v.get_string().size());
    }
    return out;
}

// The document walked: a map's own keys, then what lies below them.
struct DocumentWalk
{
    std::array<OrderPayloadValue, kPayloadKeyCount>& values;
    std::uint32_t found = 0;

    void walk(const Json& node, int depth)
    {
        if (depth > kDeepest || found == kAllSets)
            return;
        if (node.is_object())
            walkObject(node.get_object(), depth);
        else if (node.is_array())
            for (const Json& v : node.get_array())
                walk(v, depth + 1);
    }
    void walkObject(const JsonObject& o, int depth)
    {
        const KeyIndex& index = keyIndex();
        for (const auto& kv : o) {
            const std::uint32_t all = index.find(std::string_view(kv.key().data(), kv.key().size()));
            std::uint32_t sets = all & ~found;
            for (int s = 0; sets; ++s, sets >>= 1)
                if (sets & 1u)
                    values[std::size_t(s)] = valueOf(kv.value());
            found |= all;
        }
        for (const auto& kv : o)
            walk(kv.value(), depth + 1);
    }
};

bool isBlankText(std::string_view t)
{
    return t.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

} // namespace

// The text read once, checked as the document's parse checks it (the JSON grammar, UTF-8, nesting up to 1,000
// levels), taking the values the document walk would take: the walk takes maps in the order they open in the text
// and a map's keys in order, so a key's place in the walk is (its map's opening, its own place in it).
class OrderPayloadScanner
{
public:
    enum class Stop
    {
        None,
        // Not JSON: no values.
        Invalid,
        // The document is needed.
        Document,
    };

    OrderPayloadScanner(std::string_view text, std::array<OrderPayloadValue, kPayloadKeyCount>& values,
                        std::array<Json, kPayloadKeyCount>& scalars)
        : m_p(text.data())
        , m_end(text.data() + text.size())
        , m_values(values)
        , m_scalars(scalars)
    {
    }

    // The values taken, or why none are.
    Stop run()
    {
        skipBlank();
        // A text that is no map has no values, whether it parses or not.
        if (m_p == m_end || *m_p != '{')
            return Stop::Invalid;
        if (!object(0))
            return m_stop == Stop::None ? Stop::Invalid : m_stop;
        skipBlank();
        return m_p == m_end ? Stop::None : Stop::Invalid;
    }

    std::uint32_t found = 0;

private:
    static constexpr int kMaxNesting = 1000;
    static constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    static constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");

    // A key's length and bytes up to 16 (zero after its end), else its first and last eight bytes. Equal prints
    // of longer keys are taken for a repeated key.
    struct KeyPrint
    {
        std::size_t size;
        std::uint64_t head;
        std::uint64_t tail;

        // Left unset: only the prints held are read.
        KeyPrint() = default;
        KeyPrint(std::size_t n, std::uint64_t lo, std::uint64_t hi)
            : size(n)
            , head(lo)
            , tail(hi)
        {
        }
        explicit KeyPrint(std::string_view k)
            : size(k.size())
            , head(0)
            , tail(0)
        {
            if (k.size() > 16) {
                std::memcpy(&head, k.data(), 8);
                std::memcpy(&tail, k.data() + k.size() - 8, 8);
            } else {
                char bytes[16] = {};
                std::memcpy(bytes, k.data(), k.size());
                std::memcpy(&head, bytes, 8);
                std::memcpy(&tail, bytes + 8, 8);
            }
        }
        bool operator==(const KeyPrint&) const = default;
    };

    static bool hasByte(std::uint64_t v, unsigned char b)
    {
        const std::uint64_t x = v ^ (kOnes * b);
        return ((x - kOnes) & ~x & kHighs) != 0;
    }
    // A-Z made a-z, every other byte kept.
    static std::uint64_t lowerAscii(std::uint64_t v)
    {
        const std::uint64_t h = v & ~kHighs;
        const std::uint64_t fromA = h + kOnes * (0x80 - 'A');
        const std::uint64_t pastZ = h + kOnes * (0x7F - 'Z');
        return v | (((fromA ^ pastZ) & ~v & kHighs) >> 2);
    }
    // A key of 1 to 16 bytes as two words (zero after its end), read whole where the text goes on far enough.
    bool keyWords(std::string_view key, std::uint64_t& lo, std::uint64_t& hi) const
    {
        const std::size_t n = key.size();
        if (n == 0 || n > 16 || m_end - key.data() < 16)
            return false;
        std::memcpy(&lo, key.data(), 8);
        std::memcpy(&hi, key.data() + 8, 8);
        if (n < 8) {
            lo &= (std::uint64_t(1) << (8 * n)) - 1;
            hi = 0;
        } else if (n < 16) {
            hi &= (std::uint64_t(1) << (8 * (n - 8))) - 1;
        }
        return true;
    }

    bool halt()
    {
        m_stop = Stop::Document;
        return false;
    }
    void skipBlank()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    // Four hex digits after "\u".
    bool hex4(unsigned& u)
    {
        if (m_end - m_p < 4)
            return false;
        u = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(m_p[i]);
            if (d < 0)
                return false;
            u = (u << 4) | unsigned(d);
        }
        m_p += 4;
        return true;
    }
    // One UTF-8 sequence of two to four bytes at m_p, its lead byte `lead`.
    bool utf8Sequence(unsigned char lead)
    {
        const auto at = [this](std::ptrdiff_t i) { return (unsigned char)m_p[i]; };
        const auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
        std::ptrdiff_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            n = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            n = 3;
            if (lead == 0xE0)
                lo = 0xA0;
            else if (lead == 0xED)
                hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            n = 4;
            if (lead == 0xF0)
                lo = 0x90;
            else if (lead == 0xF4)
                hi = 0x8F;
        } else
            return false;
        if (m_end - m_p < n || at(1) < lo || at(1) > hi)
            return false;
        for (std::ptrdiff_t i = 2; i < n; ++i)
            if (!cont(at(i)))
                return false;
        m_p += n;
        return true;
    }
    // A string at its opening quote: its bytes between the quotes and whether it holds an escape.
    bool string(std::string_view& out, bool& escaped)
    {
        ++m_p;
        const char* start = m_p;
        escaped = false;
        for (;;) {
            // Eight plain bytes at a time: no quote, backslash, control byte or byte above 0x7F.
            while (m_end - m_p >= 8) {
                std::uint64_t v;
                std::memcpy(&v, m_p, 8);
                const std::uint64_t quote = v ^ (kOnes * '"');
                const std::uint64_t slash = v ^ (kOnes * '\\');
                const std::uint64_t special = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash)
                    | ((v - kOnes * 0x20) & ~v) | v;
                if (const std::uint64_t at = special & kHighs) {
                    // The lowest flag is exact: the first such byte.
                    m_p += std::countr_zero(at) / 8;
                    break;
                }
                m_p += 8;
            }
            if (m_p == m_end)
                return false;
            const unsigned char c = (unsigned char)*m_p;
            if (c == '"') {
                out = std::string_view(start, std::size_t(m_p - start));
                ++m_p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c < 0x80) {
                if (c == '\\' && !escape())
                    return false;
                if (c == '\\')
                    escaped = true;
                else
                    ++m_p;
                continue;
            }
            if (!utf8Sequence(c))
                return false;
        }
    }
    // An escape at its backslash.
    bool escape()
    {
        ++m_p;
        if (m_p == m_end)
            return false;
        const char e = *m_p++;
        switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            return true;
        case 'u': {
            unsigned u1 = 0;
            if (!hex4(u1))
                return false;
            if (u1 < 0xD800 || u1 > 0xDFFF)
                return true;
            // A leading surrogate and then its trailing one.
            if (u1 > 0xDBFF || m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                return false;
            m_p += 2;
            unsigned u2 = 0;
            return hex4(u2) && u2 >= 0xDC00 && u2 <= 0xDFFF;
        }
        default:
            return false;
        }
    }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    // A number: its text.
    bool number(std::string_view& out)
    {
        const char* start = m_p;
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        if (m_p == m_end || !isDigit(*m_p))
            return false;
        if (*m_p == '0')
            ++m_p;
        else
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                return false;
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !isDigit(*m_p))
                return false;
            while (m_p != m_end && isDigit(*m_p))
                ++m_p;
        }
        out = std::string_view(start, std::size_t(m_p - start));
        return true;
    }
    bool literal(std::string_view word)
    {
        if (std::size_t(m_end - m_p) < word.size() || std::memcmp(m_p, word.data(), word.size()) != 0)
            return false;
        m_p += word.size();
        return true;
    }
    // Any value, a map or list of it at `depth`.
    bool value(int depth)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{': return object(depth);
        case '[': return array(depth);
        case '"': {
            std::string_view s;
            bool escaped = false;
            return string(s, escaped);
        }
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: {
            std::string_view n;
            return number(n);
        }
        }
    }
    // The value of a key searched for, taken for the sets pending.
    bool searchedValue(std::uint32_t pending, std::uint64_t place)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{':
        case '[':
            return halt();
        case '"': {
            std::string_view s;
            bool escaped = false;
            if (!string(s, escaped))
                return false;
            // Read as the document reads it.
            if (escaped)
                return halt();
            take(pending, place, s);
            return true;
        }
        case 't':
            if (!literal("true"))
                return false;
            take(pending, place, Json(true));
            return true;
        case 'f':
            if (!literal("false"))
                return false;
            take(pending, place, Json(false));
            return true;
        case 'n':
            if (!literal("null"))
                return false;
            take(pending, place, Json(nullptr));
            return true;
        default: {
            std::string_view n;
            if (!number(n))
                return false;
            // The number as the document's parse reads it.
            std::optional<Json> parsed = parseJson(n);
            if (!parsed)
                return false;
            take(pending, place, std::move(*parsed));
            return true;
        }
        }
    }
    void take(std::uint32_t pending, std::uint64_t place, std::string_view string)
    {
        for (std::uint32_t sets = pending, s = 0; sets; ++s, sets >>= 1)
            if (sets & 1u) {
                m_values[s] = OrderPayloadValue{nullptr, true, string};
                m_places[s] = place;
            }
        found |= pending;
    }
    void take(std::uint32_t pending, std::uint64_t place, Json scalar)
    {
        for (std::uint32_t sets = pending, s = 0; sets; ++s, sets >>= 1)
            if (sets & 1u) {
                m_scalars[s] = scalar;
                m_values[s] = OrderPayloadValue{&m_scalars[s], false, {}};
                m_places[s] = place;
            }
        found |= pending;
    }
    bool array(int depth)
    {
        if (depth + 1 > kMaxNesting)
            return false;
        ++m_p;
        skipBlank();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return true;
        }
        for (;;) {
            if (!value(depth + 1))
                return false;
            skipBlank();
            if (m_p == m_end)
                return false;
            if (*m_p == ']') {
                ++m_p;
                return true;
            }
            if (*m_p != ',')
                return false;
            ++m_p;
            skipBlank();
        }
    }
    bool object(int depth)
    {
        if (depth + 1 > kMaxNesting)
            return false;
        const bool searched = depth <= kDeepest;
        const std::uint32_t serial = searched ? m_objects++ : 0;
        const std::size_t firstPrint = m_printCount;
        std::uint32_t keys = 0;
        ++m_p;
        skipBlank();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return true;
        }
        for (;;) {
            if (m_p == m_end || *m_p != '"')
                return false;
            std::string_view key;
            bool escaped = false;
            if (!string(key, escaped))
                return false;
            std::uint32_t pending = 0;
            const std::uint64_t place = (std::uint64_t(serial) << 32) | keys++;
            if (searched) {
                // An escaped key is compared as the document reads it; a key repeated in a map keeps its last
                // value in its first place: the document says which.
                if (escaped)
                    return halt();
                std::uint64_t lo = 0, hi = 0;
                KeyPrint print;
                std::uint32_t all = 0;
                if (keyWords(key, lo, hi)) {
                    print = KeyPrint(key.size(), lo, hi);
                    all = hasByte(lo, '_') || hasByte(hi, '_')
                        ? keyIndex().find(key)
                        : keyIndex().findWords(key.size(), lowerAscii(lo), lowerAscii(hi));
                } else {
                    print = KeyPrint(key);
                    all = keyIndex().find(key);
                }
                const KeyPrint* first = m_prints.data() + firstPrint;
                const KeyPrint* last = m_prints.data() + m_printCount;
                if (m_printCount == m_prints.size() || std::find(first, last, print) != last)
                    return halt();
                m_prints[m_printCount++] = print;
                for (std::uint32_t sets = all, s = 0; sets; ++s, sets >>= 1)
                    if ((sets & 1u) && (!(found & (1u << s)) || place < m_places[s]))
                        pending |= 1u << s;
            }
            skipBlank();
            if (m_p == m_end || *m_p != ':')
                return false;
            ++m_p;
            skipBlank();
            if (!(pending ? searchedValue(pending, place) : value(depth + 1)))
                return false;
            skipBlank();
            if (m_p == m_end)
                return false;
            if (*m_p == '}') {
                ++m_p;
                m_printCount = firstPrint;
                return true;
            }
            if (*m_p != ',')
                return false;
            ++m_p;
            skipBlank();
        }
    }

    const char* m_p;
    const char* m_end;
    std::array<OrderPayloadValue, kPayloadKeyCount>& m_values;
    std::array<Json, kPayloadKeyCount>& m_scalars;
    Stop m_stop = Stop::None;
    std::uint32_t m_objects = 0;
    std::array<std::uint64_t, kPayloadKeyCount> m_places{};
    // The keys of the maps open at once; more than this many is left to the document.
    std::array<KeyPrint, 96> m_prints;
    std::size_t m_printCount = 0;
};

OrderPayloadValues::OrderPayloadValues(std::string_view text, boost::json::storage_ptr arena, Reading reading)
{
    if (isBlankText(text))
        return;
    if (reading == Reading::Document) {
        walkDocument(text, std::move(arena));
        return;
    }
    OrderPayloadScanner scanner(text, m_values, m_scalars);
    switch (scanner.run()) {
    case OrderPayloadScanner::Stop::Document:
        walkDocument(text, std::move(arena));
        return;
    case OrderPayloadScanner::Stop::Invalid:
        m_values = {};
        return;
    case OrderPayloadScanner::Stop::None:
        return;
    }
}

void OrderPayloadValues::walkDocument(std::string_view text, boost::json::storage_ptr arena)
{
    m_values = {};
    m_document = parseJson(text, std::move(arena));
    if (!m_document || !m_document->is_object())
        return;
    DocumentWalk walk{m_values};
    walk.walkObject(m_document->get_object(), 0);
}

} // namespace morvi
