#include "blueprint_core/models/json_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

namespace morvi {

QString blueprintTextForm(const Json& v)
{
    switch (v.kind()) {
    case boost::json::kind::null: return QStringLiteral("null");
    case boost::json::kind::string: return fromJsonString(v.get_string());
    case boost::json::kind::array:
    case boost::json::kind::object: return QString::fromStdString(writeJson(v));
    case boost::json::kind::double_: {
        const double d = v.get_double();
        std::string s = formatJsNumber(d);
        if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos)
            s += ".0";
        return QString::fromStdString(s);
    }
    default: return JsonRead::asStr(v);
    }
}

QString blueprintTrimmedText(const Json& v)
{
    return v.is_null() ? QString() : blueprintTextForm(v).trimmed();
}

JsonObject blueprintJsonMap(const Json& v)
{
    if (const JsonObject* o = v.if_object())
        return JsonObject(*o, boost::json::storage_ptr());  // never the storage of the tree read
    return {};
}

std::optional<double> blueprintJsonDoubleOrNull(const Json& v)
{
    if (!v.is_number() && !v.is_string())
        return std::nullopt;
    return JsonRead::asNumOpt(v);
}

double blueprintJsonDouble(const Json& v, double fallback)
{
    return blueprintJsonDoubleOrNull(v).value_or(fallback);
}

std::optional<std::int64_t> blueprintJsonIntOrNull(const Json& v)
{
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64()) {
        const auto u = v.get_uint64();
        return u > std::uint64_t(INT64_MAX) ? std::nullopt : std::optional<std::int64_t>(std::int64_t(u));
    }
    if (v.is_double()) {
        const double d = std::trunc(v.get_double());
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return std::nullopt;
        return std::int64_t(d);
    }
    if (v.is_string()) {
        bool ok = false;
        const qlonglong n = fromJsonString(v.get_string()).trimmed().toLongLong(&ok);
        if (ok)
            return std::int64_t(n);
    }
    return std::nullopt;
}

std::int64_t blueprintJsonInt(const Json& v, std::int64_t fallback)
{
    return blueprintJsonIntOrNull(v).value_or(fallback);
}

QString blueprintTextField(const JsonObject& obj, std::string_view key, const QString& def)
{
    const Json* f = obj.if_contains(key);
    if (!f || f->is_null())
        return def;
    return blueprintTextForm(*f);
}

namespace {

bool highKey(std::string_view k);

// A text in quotes as appendJsonString writes it; the common text that needs no escape is found
// eight bytes at a time and copied whole.
void appendQuoted(std::string& out, std::string_view s)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t slash = w ^ (ones * '\\');
        // Some byte below 0x20, or equal to the quote or the backslash.
        if ((((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash)) & highs)
            break;
    }
    for (; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == '"' || c == '\\')
            break;
    }
    if (i < s.size()) {
        appendJsonString(out, s);
        return;
    }
    out += '"';
    out.append(s.data(), s.size());
    out += '"';
}

// Builds the tree as parseJson's handler does (doubles read again with std::from_chars) and,
// when asked, writes the canonical text of each value as it ends.
class DocumentTextHandler
{
public:
    static constexpr std::size_t max_object_size = JsonObject::max_size();
    static constexpr std::size_t max_array_size = JsonArray::max_size();
    static constexpr std::size_t max_key_size = boost::json::string::max_size();
    static constexpr std::size_t max_string_size = boost::json::string::max_size();

    DocumentTextHandler(unsigned char* temp, std::size_t size) : st(boost::json::storage_ptr(), temp, size) {}

    boost::json::value_stack st;
    std::string* out = nullptr;  // the canonical text, when wanted
    int depth = 0;
    bool pruned = false;  // some graph's lists were left out

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_object_begin(boost::json::error_code&)
    {
        open(true);
        return true;
    }
    bool on_object_end(std::size_t n, boost::json::error_code&)
    {
        if (out)
            sortMembers();
        close([&] { st.push_object(n); });
        return true;
    }
    bool on_array_begin(boost::json::error_code&)
    {
        open(false);
        return true;
    }
    bool on_array_end(std::size_t n, boost::json::error_code&)
    {
        if (out)
            *out += ']';
        close([&] { st.push_array(n); });
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&)
    {
        m_text.append(s.data(), s.size());
        if (!m_skipFrom)
            st.push_chars(s);
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&)
    {
        const std::string_view key = whole(s);
        Frame& f = m_frames.back();
        // A graph's lists: the value after this key is left out.
        m_skipNext = !m_skipFrom && f.graph && (key == "nodes" || key == "connections");
        if (m_frames.size() == 1)
            f.graphsKey = key == "graphs";
        if (out) {
            if (f.items++)
                *out += ',';
            m_members.push_back({m_keys.size(), key.size(), out->size(), highKey(key)});
            m_keys += key;
            appendQuoted(*out, key);
            *out += ':';
        }
        if (!m_skipFrom)
            st.push_key(s);
        m_text.clear();
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&)
    {
        m_text.append(s.data(), s.size());
        if (!m_skipFrom && !m_skipNext)
            st.push_chars(s);
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&)
    {
        scalar([&] { appendQuoted(*out, whole(s)); }, [&] { st.push_string(s); });
        m_text.clear();
        return true;
    }
    bool on_number_part(boost::json::string_view s, boost::json::error_code&)
    {
        m_number.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&)
    {
        m_number.clear();
        scalar([&] { appendInteger(i); }, [&] { st.push_int64(i); });
        return true;
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&)
    {
        m_number.clear();
        scalar([&] { appendInteger(u); }, [&] { st.push_uint64(u); });
        return true;
    }
    bool on_double(double d, boost::json::string_view s, boost::json::error_code&)
    {
        m_number.append(s.data(), s.size());
        double exact = 0;
        const auto res = std::from_chars(m_number.data(), m_number.data() + m_number.size(), exact);
        if (res.ec == std::errc() && res.ptr == m_number.data() + m_number.size())
            d = exact;
        m_number.clear();
        scalar([&] { appendJsonNumber(*out, d); }, [&] { st.push_double(d); });
        return true;
    }
    bool on_bool(bool b, boost::json::error_code&)
    {
        scalar([&] { *out += b ? "true" : "false"; }, [&] { st.push_bool(b); });
        return true;
    }
    bool on_null(boost::json::error_code&)
    {
        scalar([&] { *out += "null"; }, [&] { st.push_null(); });
        return true;
    }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

private:
    struct Frame
    {
        bool object = false;
        bool graphs = false;    // the root's "graphs" list
        bool graph = false;     // an entry of it
        bool graphsKey = false; // the root's value being read is "graphs"
        std::size_t items = 0;
        std::size_t textAt = 0;
        std::size_t membersFrom = 0;
        std::size_t keysFrom = 0;
    };
    struct Member
    {
        std::size_t keyAt;
        std::size_t keySize;
        std::size_t textAt;  // where its key starts in the canonical text
        bool high;           // holds a byte from 0xEE up
    };

    // A key or text: the last part, after the earlier ones when it came in parts.
    std::string_view whole(boost::json::string_view last)
    {
        if (m_text.empty())
            return {last.data(), last.size()};
        m_text.append(last.data(), last.size());
        return m_text;
    }
    // Before a value inside a list: the comma of the canonical text (a map's come with its keys).
    void beginValue()
    {
        if (m_frames.empty())
            return;
        Frame& f = m_frames.back();
        if (!f.object && out && f.items++)
            *out += ',';
    }
    void open(bool object)
    {
        beginValue();
        Frame f;
        f.object = object;
        if (!m_frames.empty()) {
            const Frame& parent = m_frames.back();
            f.graphs = !object && m_frames.size() == 1 && parent.graphsKey;
            f.graph = object && parent.graphs;
        }
        if (out) {
            f.textAt = out->size();
            f.membersFrom = m_members.size();
            f.keysFrom = m_keys.size();
            *out += object ? '{' : '[';
        }
        m_frames.push_back(f);
        depth = std::max(depth, int(m_frames.size()));
        if (m_skipNext) {
            m_skipNext = false;
            m_skipFrom = m_frames.size();
        }
    }
    template <typename Push>
    void close(Push push)
    {
        m_frames.pop_back();
        if (!m_skipFrom) {
            push();
        } else if (m_skipFrom == m_frames.size() + 1) {
            // The end of a list left out: it reads as null.
            m_skipFrom = 0;
            pruned = true;
            st.push_null();
        }
    }
    template <typename Write, typename Push>
    void scalar(Write write, Push push)
    {
        beginValue();
        if (out)
            write();
        if (m_skipNext) {
            m_skipNext = false;
            pruned = true;
            st.push_null();
        } else if (!m_skipFrom) {
            push();
        }
    }
    template <typename Int>
    void appendInteger(Int i)
    {
        char buf[24];
        out->append(buf, std::size_t(std::to_chars(buf, buf + sizeof buf, i).ptr - buf));
    }
    // The members of the map just ended put in key order; of equal keys the last is kept.
    void sortMembers()
    {
        const Frame& f = m_frames.back();
        const std::size_t count = m_members.size() - f.membersFrom;
        if (count > 1) {
            const Member* members = m_members.data() + f.membersFrom;
            auto key = [&](std::size_t i) { return std::string_view(m_keys).substr(members[i].keyAt, members[i].keySize); };
            auto less = [&](std::size_t x, std::size_t y) {
                return members[x].high || members[y].high ? blueprintKeyBefore(key(x), key(y)) : key(x) < key(y);
            };
            bool ordered = true;
            for (std::size_t i = 1; i < count && ordered; ++i)
                ordered = less(i - 1, i);
            if (!ordered) {
                // Maps are small: an insertion sort, stable so that equal keys keep their order.
                m_order.resize(count);
                for (std::size_t i = 0; i < count; ++i) {
                    std::size_t j = i;
                    while (j > 0 && less(i, m_order[j - 1])) {
                        m_order[j] = m_order[j - 1];
                        --j;
                    }
                    m_order[j] = i;
                }
                const std::size_t from = members[0].textAt;
                const std::size_t end = out->size();
                m_scratch.assign(*out, from, end - from);
                out->resize(from);
                bool first = true;
                for (std::size_t k = 0; k < count; ++k) {
                    const std::size_t i = m_order[k];
                    if (k + 1 < count && key(m_order[k + 1]) == key(i))
                        continue;  // a later member of the same key follows
                    const std::size_t at = members[i].textAt;
                    // A member's text runs to the comma before the next one.
                    const std::size_t next = i + 1 < count ? members[i + 1].textAt - 1 : end;
                    if (!first)
                        *out += ',';
                    first = false;
                    out->append(m_scratch, at - from, next - at);
                }
            }
        }
        m_members.resize(f.membersFrom);
        m_keys.resize(f.keysFrom);
        *out += '}';
    }

    std::vector<Frame> m_frames;
    std::vector<Member> m_members;
    std::vector<std::size_t> m_order;
    std::string m_keys;     // keys of the maps still open
    std::string m_text;     // a key or text arriving in parts
    std::string m_number;
    std::string m_scratch;
    std::size_t m_skipFrom = 0;  // depth of the list being left out, 0 when none
    bool m_skipNext = false;     // the next value is a graph's list
};

bool highKey(std::string_view k)
{
    return std::any_of(k.begin(), k.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xEE; });
}

bool holdsNode(const Json& root)
{
    const JsonObject* o = root.if_object();
    const Json* nodes = o ? o->if_contains("nodes") : nullptr;
    const JsonArray* list = nodes ? nodes->if_array() : nullptr;
    return list && std::any_of(list->begin(), list->end(), [](const Json& n) { return n.is_object(); });
}

} // namespace

bool blueprintKeyBefore(std::string_view x, std::string_view y)
{
    if (highKey(x) || highKey(y))
        return QString::fromUtf8(x.data(), qsizetype(x.size())) < QString::fromUtf8(y.data(), qsizetype(y.size()));
    return x < y;
}

std::optional<BlueprintDocumentTree> parseBlueprintDocumentText(std::string_view text, boost::json::storage_ptr sp,
                                                                std::string* canonical)
{
    try {
        unsigned char temp[4096];
        boost::json::parse_options options;
        options.max_depth = 1000;  // as parseJson
        boost::json::basic_parser<DocumentTextHandler> p(options, temp, sizeof temp);
        p.handler().st.reset(sp);
        p.handler().out = canonical;
        boost::json::error_code ec;
        const std::size_t used = p.write_some(false, text.data(), text.size(), ec);
        if (ec || used < text.size() || !p.done())
            return std::nullopt;
        BlueprintDocumentTree result{p.handler().st.release(), p.handler().depth};
        // Without a node at the top the reader takes a graph's lists: they are needed after all.
        if (p.handler().pruned && !holdsNode(result.tree)) {
            auto whole = parseJson(text, sp);
            if (!whole)
                return std::nullopt;
            result.tree = std::move(*whole);
        }
        return result;
    } catch (const std::exception&) {
        return std::nullopt;  // size limits of the value types
    }
}

} // namespace morvi
