#include "blueprint_app/execution/scene_list_columns.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace morvi::replay_progress {

namespace {

// A shape's tokens: the kind in the low bits, a count, key or flag above them.
enum Token : std::uint32_t
{
    kObject = 0,  // followed by that many key and value tokens
    kKey = 1,
    kInt = 2,
    kUnsigned = 3,
    kDouble = 4,
    kText = 5,
    kBool = 6,
    kNull = 7,
    kTextInShape = 8,  // a text of the shape itself, by its index
    kArray = 9,        // followed by that many values' tokens
};
constexpr std::uint32_t kKindBits = 4;
// The first texts a list holds are kept in the shape (a colour, an anchor's type), while it has few shapes; a text
// seen later (one that differs from entry to entry) is kept with the values.
constexpr std::size_t kTextsInShapes = 32;
constexpr std::size_t kShapesWithTexts = 256;
constexpr std::uint32_t kKindMask = (1u << kKindBits) - 1;

std::uint32_t token(Token kind, std::uint32_t payload = 0) { return (payload << kKindBits) | kind; }

// A mark: the column's index under a tag no number of a scene's list takes.
constexpr std::uint64_t kMarkTag = 0xC01C'0000'0000'0000ull;
constexpr std::uint64_t kMarkMask = 0xFFFF'0000'0000'0000ull;

} // namespace

std::size_t SceneTextTable::placeOf(std::string_view text) const
{
    const std::size_t mask = m_places.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(text) & mask;; at = (at + 1) & mask)
        if (m_places[at] == 0 || m_texts[m_places[at] - 1] == text)
            return at;
}

void SceneTextTable::grow()
{
    std::vector<std::uint32_t> places(std::max<std::size_t>(64, m_places.size() * 2), 0);
    m_places.swap(places);
    const std::size_t mask = m_places.size() - 1;
    for (std::uint32_t held : places) {
        if (held == 0)
            continue;
        std::size_t at = std::hash<std::string_view>{}(m_texts[held - 1]) & mask;
        while (m_places[at] != 0)
            at = (at + 1) & mask;
        m_places[at] = held;
    }
}

std::uint32_t SceneTextTable::add(std::string_view text)
{
    if ((m_texts.size() + 1) * 2 > m_places.size())
        grow();
    const std::size_t at = placeOf(text);
    if (m_places[at] != 0)
        return m_places[at] - 1;
    constexpr std::size_t kBlockBytes = std::size_t(64) << 10;
    if (m_blocks.empty() || m_blockBytes - m_blockUsed < text.size()) {
        m_blockBytes = std::max(kBlockBytes, text.size());
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(m_blockBytes));
        m_heldBytes += m_blockBytes;
        m_blockUsed = 0;
    }
    char* bytes = m_blocks.back().get() + m_blockUsed;
    std::copy(text.begin(), text.end(), bytes);
    m_blockUsed += text.size();
    m_texts.emplace_back(bytes, text.size());
    m_places[at] = std::uint32_t(m_texts.size());
    return std::uint32_t(m_texts.size() - 1);
}

std::optional<std::uint32_t> SceneTextTable::find(std::string_view text) const
{
    if (m_places.empty())
        return std::nullopt;
    const std::uint32_t held = m_places[placeOf(text)];
    return held ? std::optional<std::uint32_t>(held - 1) : std::nullopt;
}

std::size_t SceneTextTable::bytes() const
{
    return m_heldBytes + m_blocks.capacity() * sizeof(void*) + m_texts.capacity() * sizeof(std::string_view)
           + m_places.capacity() * sizeof(std::uint32_t);
}

std::uint32_t SceneListColumn::keyIndex(std::string_view key)
{
    return m_keys.add(key);
}

std::uint32_t SceneListColumn::textIndex(std::string_view text)
{
    return m_texts.add(text);
}

std::optional<std::uint32_t> SceneListColumn::findText(std::string_view text) const
{
    return m_texts.find(text);
}

bool SceneListColumn::encode(const Json& value, std::vector<std::uint32_t>& tokens, std::vector<std::uint64_t>& values)
{
    switch (value.kind()) {
    case boost::json::kind::object: {
        const JsonObject& o = value.get_object();
        if (o.size() >= (1u << (32 - kKindBits)))
            return false;
        tokens.push_back(token(kObject, std::uint32_t(o.size())));
        for (const auto& kv : o) {
            tokens.push_back(token(kKey, keyIndex(kv.key())));
            if (!encode(kv.value(), tokens, values))
                return false;
        }
        return true;
    }
    case boost::json::kind::int64:
        tokens.push_back(token(kInt));
        values.push_back(std::bit_cast<std::uint64_t>(value.get_int64()));
        return true;
    case boost::json::kind::uint64:
        tokens.push_back(token(kUnsigned));
        values.push_back(value.get_uint64());
        return true;
    case boost::json::kind::double_:
        tokens.push_back(token(kDouble));
        values.push_back(std::bit_cast<std::uint64_t>(value.get_double()));
        return true;
    case boost::json::kind::string:
    {
        const std::uint32_t text = textIndex(std::string_view(value.get_string()));
        if (text < kTextsInShapes && m_shapes.size() < kShapesWithTexts) {
            tokens.push_back(token(kTextInShape, text));
            return true;
        }
        tokens.push_back(token(kText));
        values.push_back(text);
        return true;
    }
    case boost::json::kind::bool_:
        tokens.push_back(token(kBool, value.get_bool() ? 1 : 0));
        return true;
    case boost::json::kind::null:
        tokens.push_back(token(kNull));
        return true;
    case boost::json::kind::array: {
        const JsonArray& a = value.get_array();
        if (a.size() >= (1u << (32 - kKindBits)))
            return false;
        tokens.push_back(token(kArray, std::uint32_t(a.size())));
        for (const Json& e : a)
            if (!encode(e, tokens, values))
                return false;
        return true;
    }
    }
    return false;
}

std::uint32_t SceneListColumn::shapeIndex(const std::vector<std::uint32_t>& tokens, std::size_t values)
{
    if (!m_runs.empty() && m_runs.back().shape != kKept && m_shapes[m_runs.back().shape].tokens == tokens)
        return m_runs.back().shape;
    std::string name(reinterpret_cast<const char*>(tokens.data()), tokens.size() * sizeof(std::uint32_t));
    const auto [it, added] = m_shapeIds.try_emplace(std::move(name), std::uint32_t(m_shapes.size()));
    if (added)
        m_shapes.push_back(Shape{tokens, values});
    return it->second;
}

void SceneListColumn::push(std::uint32_t shape, const std::uint64_t* values, std::size_t count)
{
    if (m_runs.empty() || m_runs.back().shape != shape)
        m_runs.push_back(Run{m_size, m_values, shape});
    for (std::size_t k = 0; k < count; ++k, ++m_values) {
        if ((m_values >> kBlockBits) >= m_blocks.size())
            m_blocks.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(kBlock));
        m_blocks[m_values >> kBlockBits][m_values & (kBlock - 1)] = values[k];
    }
    ++m_size;
}

void SceneListColumn::append(const Json& entry)
{
    m_tokens.clear();
    m_scratch.clear();
    if (entry.is_object() && encode(entry, m_tokens, m_scratch)) {
        push(shapeIndex(m_tokens, m_scratch.size()), m_scratch.data(), m_scratch.size());
        return;
    }
    const std::uint64_t at = m_kept.size();
    m_kept.push_back(entry);
    push(kKept, &at, 1);
}

void SceneListColumn::set(std::size_t i, const Json& entry)
{
    if (i < m_size)
        m_changed.insert_or_assign(i, entry);
}

void SceneListColumn::reserve(std::size_t entries)
{
    if (entries <= m_size || m_runs.empty())
        return;
    const std::uint32_t shape = m_runs.back().shape;
    const std::size_t per = shape == kKept ? 1 : m_shapes[shape].slotCount;
    m_blocks.reserve((m_values + (entries - m_size) * per + kBlock - 1) / kBlock);
}

std::size_t SceneListColumn::bytes() const
{
    std::size_t n = sizeof(*this) + m_blocks.capacity() * sizeof(void*) + m_blocks.size() * kBlock * sizeof(std::uint64_t)
                    + m_runs.capacity() * sizeof(Run) + m_kept.capacity() * sizeof(Json);
    for (const Shape& shape : m_shapes)
        n += sizeof(Shape) + shape.tokens.capacity() * sizeof(std::uint32_t);
    n += m_texts.bytes() + m_keys.bytes();
    return n;
}

Json SceneListColumn::decode(const Shape& shape, std::size_t firstValue, boost::json::storage_ptr sp) const
{
    std::size_t t = 0;
    std::size_t s = firstValue;
    auto value = [&](auto& self) -> Json {
        const std::uint32_t tok = shape.tokens[t++];
        const std::uint32_t payload = tok >> kKindBits;
        switch (Token(tok & kKindMask)) {
        case kObject: {
            JsonObject o(sp);
            o.reserve(payload);
            for (std::uint32_t k = 0; k < payload; ++k) {
                const std::string_view key = m_keys[shape.tokens[t++] >> kKindBits];
                Json v = self(self);
                o.emplace(key, std::move(v));
            }
            return Json(std::move(o));
        }
        case kArray: {
            JsonArray a(sp);
            a.reserve(payload);
            for (std::uint32_t k = 0; k < payload; ++k)
                a.push_back(self(self));
            return Json(std::move(a));
        }
        case kInt:
            return Json(std::bit_cast<std::int64_t>(valueAt(s++)), sp);
        case kUnsigned:
            return Json(std::uint64_t(valueAt(s++)), sp);
        case kDouble:
            return Json(std::bit_cast<double>(valueAt(s++)), sp);
        case kText:
            return Json(boost::json::string_view(m_texts[std::size_t(valueAt(s++))]), sp);
        case kTextInShape:
            return Json(boost::json::string_view(m_texts[payload]), sp);
        case kBool:
            return Json(payload != 0, sp);
        case kNull:
        case kKey:
            break;
        }
        return Json(nullptr, sp);
    };
    return value(value);
}

Json SceneListColumn::entry(std::size_t i, boost::json::storage_ptr sp) const
{
    if (!m_changed.empty())
        if (const auto changed = m_changed.find(i); changed != m_changed.end())
            return Json(changed->second, sp);
    const auto run = std::prev(std::upper_bound(m_runs.begin(), m_runs.end(), i,
                                                [](std::size_t at, const Run& r) { return at < r.firstEntry; }));
    if (run->shape == kKept)
        return Json(m_kept[std::size_t(valueAt(run->firstSlot + (i - run->firstEntry)))], sp);
    const Shape& shape = m_shapes[run->shape];
    return decode(shape, run->firstSlot + (i - run->firstEntry) * shape.slotCount, sp);
}

JsonArray SceneListColumn::toJson(boost::json::storage_ptr sp) const
{
    JsonArray out(sp);
    out.reserve(m_size);
    if (!m_changed.empty()) {
        for (std::size_t i = 0; i < m_size; ++i)
            out.push_back(entry(i, sp));
        return out;
    }
    for (std::size_t r = 0; r < m_runs.size(); ++r) {
        const Run& run = m_runs[r];
        const std::size_t end = r + 1 < m_runs.size() ? m_runs[r + 1].firstEntry : m_size;
        if (run.shape == kKept) {
            for (std::size_t i = run.firstEntry; i < end; ++i)
                out.emplace_back(m_kept[std::size_t(valueAt(run.firstSlot + (i - run.firstEntry)))]);
            continue;
        }
        const Shape& shape = m_shapes[run.shape];
        for (std::size_t i = run.firstEntry; i < end; ++i)
            out.push_back(decode(shape, run.firstSlot + (i - run.firstEntry) * shape.slotCount, sp));
    }
    return out;
}

// --- the run's columns ----------------------------------------------------------------------------

Json SceneListColumns::take(const JsonArray& list)
{
    std::size_t at;
    if (!m_free.empty()) {
        at = m_free.back();
        m_free.pop_back();
    } else {
        at = m_columns.size();
        m_columns.emplace_back();
    }
    auto column = std::make_unique<SceneListColumn>();
    for (const Json& e : list)
        column->append(e);
    m_columns[at] = std::move(column);
    ++m_live;
    return Json(std::uint64_t(kMarkTag | at));
}

SceneListColumn* SceneListColumns::column(const Json& value)
{
    if (!value.is_uint64() || (value.get_uint64() & kMarkMask) != kMarkTag)
        return nullptr;
    const std::size_t at = std::size_t(value.get_uint64() & ~kMarkMask);
    return at < m_columns.size() ? m_columns[at].get() : nullptr;
}

const SceneListColumn* SceneListColumns::column(const Json& value) const
{
    return const_cast<SceneListColumns*>(this)->column(value);
}

void SceneListColumns::release(const Json& value)
{
    if (!column(value))
        return;
    const std::size_t at = std::size_t(value.get_uint64() & ~kMarkMask);
    m_columns[at].reset();
    m_nodeIds.erase(at);
    m_free.push_back(at);
    --m_live;
}

bool SceneListColumns::holdsMark(const Json& value)
{
    if (value.is_object()) {
        for (const auto& kv : value.get_object())
            if (holdsMark(kv.value()))
                return true;
    } else if (value.is_array()) {
        for (const Json& e : value.get_array())
            if (holdsMark(e))
                return true;
    } else if (value.is_uint64()) {
        return (value.get_uint64() & kMarkMask) == kMarkTag;
    }
    return false;
}

SceneListColumns::NodeIds* SceneListColumns::nodeIds(const Json& value)
{
    if (!column(value))
        return nullptr;
    const auto it = m_nodeIds.find(std::size_t(value.get_uint64() & ~kMarkMask));
    return it == m_nodeIds.end() ? nullptr : &it->second;
}

std::optional<Json> SceneListColumns::takeNodes(const JsonArray& nodes)
{
    for (const Json& node : nodes) {
        const Json* id = node.is_object() ? node.get_object().if_contains("id") : nullptr;
        if (!id || !id->is_string() || holdsMark(node))
            return std::nullopt;
    }
    Json mark = take(nodes);
    SceneListColumn& held = *column(mark);
    NodeIds& ids = m_nodeIds[std::size_t(mark.get_uint64() & ~kMarkMask)];
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::uint32_t text = held.internText(std::string_view(nodes[i].get_object().at("id").get_string()));
        if (text >= ids.size())
            ids.resize(text + 1, 0);
        ids[text] = std::uint32_t(i + 1);
    }
    return mark;
}

void SceneListColumns::releaseWithin(const Json& value)
{
    if (m_live == 0)
        return;
    if (value.is_object()) {
        for (const auto& kv : value.get_object())
            releaseWithin(kv.value());
    } else if (value.is_array()) {
        for (const Json& e : value.get_array())
            releaseWithin(e);
    } else {
        release(value);
    }
}

std::size_t SceneListColumns::bytes() const
{
    std::size_t n = m_columns.capacity() * sizeof(void*);
    for (const auto& c : m_columns)
        if (c)
            n += c->bytes();
    return n;
}

std::size_t SceneListColumns::entries() const
{
    std::size_t n = 0;
    for (const auto& c : m_columns)
        if (c)
            n += c->size();
    return n;
}

void SceneListColumns::clear()
{
    m_columns.clear();
    m_nodeIds.clear();
    m_loose.clear();
    m_free.clear();
    m_live = 0;
}

Json SceneListColumns::withLists(const Json& value, boost::json::storage_ptr sp) const
{
    if (m_live == 0)
        return Json(value, sp);
    if (const SceneListColumn* c = column(value))
        return Json(c->toJson(sp));
    if (value.is_object()) {
        JsonObject out(sp);
        out.reserve(value.get_object().size());
        for (const auto& kv : value.get_object())
            out.emplace(kv.key(), withLists(kv.value(), sp));
        return Json(std::move(out));
    }
    if (value.is_array()) {
        JsonArray out(sp);
        out.reserve(value.get_array().size());
        for (const Json& e : value.get_array())
            out.push_back(withLists(e, sp));
        return Json(std::move(out));
    }
    return Json(value, sp);
}

// --- reading a list either way -------------------------------------------------------------------

SceneListView::SceneListView(const Json* value, const SceneListColumns* columns)
{
    if (!value)
        return;
    if (value->is_array())
        m_plain = &value->get_array();
    else if (columns)
        m_column = columns->column(*value);
}

SceneListView SceneListView::of(const Json& map, std::string_view key, const SceneListColumns* columns)
{
    return map.is_object() ? SceneListView(map.get_object().if_contains(key), columns) : SceneListView();
}

const Json& SceneListView::at(std::size_t i, Json& scratch) const
{
    if (m_plain)
        return (*m_plain)[i];
    scratch = m_column->entry(i);
    return scratch;
}

} // namespace morvi::replay_progress
