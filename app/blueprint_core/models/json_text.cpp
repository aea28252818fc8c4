#include "blueprint_core/models/json_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include "global/ascii_text.h"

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

std::optional<bool> blueprintAsciiWordIn(const Json& v, std::initializer_list<std::string_view> words)
{
    if (!v.is_string())
        return v.is_null() && std::find(words.begin(), words.end(), std::string_view()) != words.end();
    const auto ascii = trimmedAscii(std::string_view(v.get_string()));
    if (!ascii)
        return std::nullopt;
    const std::string_view t = *ascii;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (const std::string_view w : words)
        if (t.size() == w.size() && std::equal(t.begin(), t.end(), w.begin(), [&](char a, char b) { return lower(a) == b; }))
            return true;
    return false;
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

    DocumentTextHandler(unsigned char* temp, std::size_t size, unsigned char* paramsTemp, std::size_t paramsSize)
        : st(boost::json::storage_ptr(), temp, size), pst(boost::json::storage_ptr(), paramsTemp, paramsSize)
    {
    }

    boost::json::value_stack st;
    boost::json::value_stack pst;  // a node's params, in the default storage
    std::string* out = nullptr;    // the canonical text, when wanted
    int depth = 0;
    bool pruned = false;  // some graph's lists were left out
    // Reading the root's lists into the model: the input's bytes, the lists, and whether some
    // shape needs the tree after all.
    bool readLists = false;
    std::string_view input;
    BlueprintNodeList nodes;
    BlueprintConnectionList connections;
    bool irregular = false;

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_object_begin(boost::json::error_code& ec)
    {
        open(true);
        return proceed(ec);
    }
    bool on_object_end(std::size_t n, boost::json::error_code& ec)
    {
        if (out)
            sortMembers();
        close([&] { st.push_object(n); }, [&] { pst.push_object(n); });
        return proceed(ec);
    }
    bool on_array_begin(boost::json::error_code& ec)
    {
        open(false);
        return proceed(ec);
    }
    bool on_array_end(std::size_t n, boost::json::error_code& ec)
    {
        if (out)
            *out += ']';
        close([&] { st.push_array(n); }, [&] { pst.push_array(n); });
        return proceed(ec);
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&)
    {
        m_text.append(s.data(), s.size());
        if (m_paramsFrom)
            pst.push_chars(s);
        else if (!m_skipFrom)
            st.push_chars(s);
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code& ec)
    {
        const std::string_view key = whole(s);
        Frame& f = m_frames.back();
        // A graph's lists: the value after this key is left out.
        m_skipNext = !m_skipFrom && f.graph && (key == "nodes" || key == "connections");
        if (m_frames.size() == 1) {
            f.graphsKey = key == "graphs";
            if (readLists && (key == "nodes" || key == "connections")) {
                const int list = key == "nodes" ? 1 : 2;
                if (m_listsSeen & list)
                    irregular = true;  // the last of equal keys would count
                m_listsSeen |= list;
                m_listNext = list;
                m_skipNext = true;
            }
        }
        if (m_ownList && !m_paramsFrom && !m_ignoreFrom)
            itemKey(key);
        if (out) {
            if (f.items++)
                *out += ',';
            m_members.push_back({m_keys.size(), key.size(), out->size(), highKey(key)});
            m_keys += key;
            appendQuoted(*out, key);
            *out += ':';
        }
        if (m_paramsFrom)
            pst.push_key(s);
        else if (!m_skipFrom)
            st.push_key(s);
        m_text.clear();
        return proceed(ec);
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&)
    {
        m_text.append(s.data(), s.size());
        if (m_paramsFrom)
            pst.push_chars(s);
        else if (!m_skipFrom && !m_skipNext)
            st.push_chars(s);
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code& ec)
    {
        const std::string_view text = whole(s);
        scalar([&] { appendQuoted(*out, text); }, [&] { st.push_string(s); }, [&] { pst.push_string(s); },
               [&] { itemText(text); });
        m_text.clear();
        return proceed(ec);
    }
    bool on_number_part(boost::json::string_view s, boost::json::error_code&)
    {
        m_number.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code& ec)
    {
        m_number.clear();
        scalar([&] { appendInteger(i); }, [&] { st.push_int64(i); }, [&] { pst.push_int64(i); },
               [&] { itemNumber(Json(i)); });
        return proceed(ec);
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code& ec)
    {
        m_number.clear();
        scalar([&] { appendInteger(u); }, [&] { st.push_uint64(u); }, [&] { pst.push_uint64(u); },
               [&] { itemNumber(Json(u)); });
        return proceed(ec);
    }
    bool on_double(double d, boost::json::string_view s, boost::json::error_code& ec)
    {
        // Read again exactly, unless nothing keeps it (a graph's list left out).
        if (out || !m_skipFrom || m_paramsFrom || (m_ownList && !m_ignoreFrom)) {
            m_number.append(s.data(), s.size());
            double exact = 0;
            const auto res = std::from_chars(m_number.data(), m_number.data() + m_number.size(), exact);
            if (res.ec == std::errc() && res.ptr == m_number.data() + m_number.size())
                d = exact;
        }
        m_number.clear();
        scalar([&] { appendJsonNumber(*out, d); }, [&] { st.push_double(d); }, [&] { pst.push_double(d); },
               [&] { itemNumber(Json(d)); });
        return proceed(ec);
    }
    bool on_bool(bool b, boost::json::error_code& ec)
    {
        scalar([&] { *out += b ? "true" : "false"; }, [&] { st.push_bool(b); }, [&] { pst.push_bool(b); },
               [&] { itemOther(); });
        return proceed(ec);
    }
    bool on_null(boost::json::error_code& ec)
    {
        scalar([&] { *out += "null"; }, [&] { st.push_null(); }, [&] { pst.push_null(); }, [&] { itemNull(); });
        return proceed(ec);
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
    bool proceed(boost::json::error_code& ec)
    {
        if (!irregular)
            return true;
        ec = boost::json::error::incomplete;  // read again with the lists in the tree
        return false;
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
        const std::size_t size = m_frames.size();
        depth = std::max(depth, int(size));
        if (m_skipNext) {
            m_skipNext = false;
            m_skipFrom = size;
            if (m_listNext && object)
                irregular = true;
            else
                m_ownList = m_listNext;
            m_listNext = 0;
            return;
        }
        if (m_paramsFrom || m_ignoreFrom || !m_ownList)
            return;
        if (size == m_skipFrom + 1) {
            if (!object)
                irregular = true;
            m_item = Item{};
            m_seen = 0;
        } else if (size == m_skipFrom + 2) {
            itemContainer(object, size);
        } else {
            m_ignoreFrom = size;  // a list or map as dx or dy reads as 0
        }
    }
    template <typename Push, typename PushParams>
    void close(Push push, PushParams pushParams)
    {
        const std::size_t size = m_frames.size();
        m_frames.pop_back();
        if (m_paramsFrom) {
            pushParams();
            if (size == m_paramsFrom) {
                m_paramsFrom = 0;
                m_item.params = std::move(pst.release().get_object());
            }
        } else if (m_ignoreFrom) {
            if (size == m_ignoreFrom)
                m_ignoreFrom = 0;
        } else if (m_ownList && size == m_skipFrom + 1) {
            endItem();
        } else if (m_ownList && size > m_skipFrom) {
            // the end of a node's position
        } else if (!m_skipFrom) {
            push();
        } else if (m_skipFrom == size) {
            // The end of a list left out: it reads as null.
            m_skipFrom = 0;
            m_ownList = 0;
            pruned = true;
            st.push_null();
        }
    }
    template <typename Write, typename Push, typename PushParams, typename Read>
    void scalar(Write write, Push push, PushParams pushParams, Read read)
    {
        beginValue();
        if (out)
            write();
        if (m_skipNext) {
            m_skipNext = false;
            if (m_listNext)
                irregular = true;
            m_listNext = 0;
            pruned = true;
            st.push_null();
        } else if (m_paramsFrom) {
            pushParams();
        } else if (m_ignoreFrom) {
        } else if (m_ownList) {
            if (m_frames.size() == m_skipFrom)
                irregular = true;  // a list entry that is no map
            else
                read();
        } else if (!m_skipFrom) {
            push();
        }
    }

    // ---- the root's lists read into the model ----
    // Fields: a node's id, schemaId, note, position, params; a connection's id, fromNodeId,
    // fromPortKey, toNodeId, toPortKey, flowKind; a position's dx, dy. 0 for any other key.
    struct Item
    {
        QString texts[5];
        double dx = 0;
        double dy = 0;
        JsonObject params;
        BlueprintFlowKind kind = BlueprintFlowKind::data;
    };
    bool atItem() const { return m_frames.size() == m_skipFrom + 1; }
    bool nodeList() const { return m_ownList == 1; }
    void itemKey(std::string_view key)
    {
        int field = 0;
        if (atItem()) {
            if (nodeList())
                field = key == "id" ? 1 : key == "schemaId" ? 2 : key == "note" ? 3 : key == "position" ? 4
                        : key == "params" ? 5 : 0;
            else
                field = key == "id" ? 1 : key == "fromNodeId" ? 2 : key == "fromPortKey" ? 3 : key == "toNodeId" ? 4
                        : key == "toPortKey" ? 5 : key == "flowKind" ? 6 : 0;
        } else {
            field = key == "dx" ? 8 : key == "dy" ? 9 : 0;
        }
        if (field) {
            // Of equal keys the last counts: left to the tree.
            if (m_seen & (1u << field))
                irregular = true;
            m_seen |= 1u << field;
        }
        m_field = field;
    }
    void itemContainer(bool object, std::size_t size)
    {
        if (nodeList() && m_field == 4 && object)
            return;  // the position's members follow
        if (nodeList() && m_field == 5 && object) {
            pst.reset(boost::json::storage_ptr());
            m_paramsFrom = size;
            return;
        }
        // A list or map as a text, params as an older list: left to the tree.
        if (m_field != 0 && !(nodeList() && m_field == 4))
            irregular = true;
        m_ignoreFrom = size;
    }
    // A text, a number or true/false as a text field: only texts are read here.
    bool textField() const { return m_field >= 1 && m_field <= (nodeList() ? 3 : 6); }
    void itemText(std::string_view text)
    {
        if (!atItem()) {
            if (m_field)
                irregular = true;  // dx or dy as a text
            return;
        }
        if (!textField())
            return;
        if (!nodeList() && m_field == 6) {
            m_item.kind = text == "event" ? BlueprintFlowKind::event
                          : text == "ui"  ? BlueprintFlowKind::ui
                                          : BlueprintFlowKind::data;
            return;
        }
        // Notes and connection ids are seldom met twice.
        const bool once = nodeList() ? m_field == 3 : m_field == 1;
        const bool stable = text.data() >= input.data() && text.data() + text.size() <= input.data() + input.size();
        m_item.texts[m_field - 1] = once || !stable ? QString::fromUtf8(text.data(), qsizetype(text.size()))
                                                    : m_texts.text(text);
    }
    void itemNumber(const Json& v)
    {
        if (!atItem()) {
            if (m_field == 8)
                m_item.dx = blueprintJsonDouble(v, 0);
            else if (m_field == 9)
                m_item.dy = blueprintJsonDouble(v, 0);
            return;
        }
        itemOther();
    }
    void itemOther()
    {
        if (atItem() && textField())
            irregular = true;
    }
    void itemNull() {}
    void endItem()
    {
        if (nodeList())
            nodes.emplace_back(std::move(m_item.texts[0]), std::move(m_item.texts[1]),
                               BlueprintOffset{m_item.dx, m_item.dy}, std::move(m_item.texts[2]),
                               std::move(m_item.params));
        else
            connections.emplace_back(std::move(m_item.texts[0]), std::move(m_item.texts[1]),
                                     std::move(m_item.texts[2]), std::move(m_item.texts[3]),
                                     std::move(m_item.texts[4]), m_item.kind);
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
    int m_listNext = 0;          // the next value is the root's nodes (1) or connections (2)
    int m_listsSeen = 0;
    int m_ownList = 0;           // the list left out is read into the model: nodes (1), connections (2)
    std::size_t m_paramsFrom = 0;  // depth of the node params being built, 0 when none
    std::size_t m_ignoreFrom = 0;  // depth of a value inside a list entry that is not read
    int m_field = 0;
    unsigned m_seen = 0;
    Item m_item;
    BlueprintTextCache m_texts{256};
};

bool highKey(std::string_view k)
{
    return std::any_of(k.begin(), k.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xEE; });
}

// Well-formed UTF-8: no overlong form, surrogate or code point past U+10FFFF.
bool validUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (end - p >= 32) {
            std::uint64_t w[4];
            std::memcpy(w, p, 32);
            if (!((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull)) {
                p += 32;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        auto cont = [&](std::ptrdiff_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
            return end - p > i && p[i] >= lo && p[i] <= hi;
        };
        std::ptrdiff_t len = 0;
        if (c >= 0xC2 && c <= 0xDF)
            len = cont(1) ? 2 : 0;
        else if (c == 0xE0)
            len = cont(1, 0xA0) && cont(2) ? 3 : 0;
        else if (c == 0xED)
            len = cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
        else if (c >= 0xE1 && c <= 0xEF)
            len = cont(1) && cont(2) ? 3 : 0;
        else if (c == 0xF0)
            len = cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
        else if (c >= 0xF1 && c <= 0xF3)
            len = cont(1) && cont(2) && cont(3) ? 4 : 0;
        else if (c == 0xF4)
            len = cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
        if (!len)
            return false;
        p += len;
    }
    return true;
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
                                                                std::string* canonical, bool readLists)
{
    try {
        unsigned char temp[4096];
        unsigned char paramsTemp[1024];
        boost::json::parse_options options;
        options.max_depth = 1000;  // as parseJson
        const std::size_t canonicalFrom = canonical ? canonical->size() : 0;
        if (readLists) {
            // Valid UTF-8 as a whole, the texts in it are too: the parser need not check them
            // again. Otherwise the second parse below refuses it as parseJson does.
            boost::json::parse_options fast = options;
            fast.allow_invalid_utf8 = validUtf8(text);
            boost::json::basic_parser<DocumentTextHandler> p(fast, temp, sizeof temp, paramsTemp, sizeof paramsTemp);
            DocumentTextHandler& h = p.handler();
            h.st.reset(sp);
            h.out = canonical;
            h.readLists = true;
            h.input = text;
            h.nodes.reserve(64);
            h.connections.reserve(128);
            boost::json::error_code ec;
            const std::size_t used = p.write_some(false, text.data(), text.size(), ec);
            if (!h.irregular && (ec || used < text.size() || !p.done()))
                return std::nullopt;
            if (!h.irregular && !h.nodes.empty()) {
                BlueprintDocumentTree result{h.st.release(), h.depth, std::nullopt};
                result.lists.emplace(std::move(h.nodes), std::move(h.connections));
                return result;
            }
            if (canonical)
                canonical->resize(canonicalFrom);
        }
        boost::json::basic_parser<DocumentTextHandler> p(options, temp, sizeof temp, paramsTemp, sizeof paramsTemp);
        p.handler().st.reset(sp);
        p.handler().out = canonical;
        boost::json::error_code ec;
        const std::size_t used = p.write_some(false, text.data(), text.size(), ec);
        if (ec || used < text.size() || !p.done())
            return std::nullopt;
        BlueprintDocumentTree result{p.handler().st.release(), p.handler().depth, std::nullopt};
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
