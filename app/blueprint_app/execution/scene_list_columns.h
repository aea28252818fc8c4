#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "global/json.h"

namespace morvi::replay_progress {

// Texts kept once each: their bytes in large blocks, found through an open table of their indexes (a long run's
// scene holds a text for each of its order plots: kept so, they cost what their bytes do).
class SceneTextTable
{
public:
    // The text's index, the text added when new.
    std::uint32_t add(std::string_view text);
    std::optional<std::uint32_t> find(std::string_view text) const;
    std::string_view operator[](std::size_t i) const { return m_texts[i]; }
    std::size_t size() const { return m_texts.size(); }
    std::size_t bytes() const;

private:
    // The place of the table holding the text, else the empty one where it would go.
    std::size_t placeOf(std::string_view text) const;
    void grow();

    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_blockBytes = 0, m_blockUsed = 0, m_heldBytes = 0;
    std::vector<std::string_view> m_texts;
    std::vector<std::uint32_t> m_places;  // a text's index + 1, 0 for none
};

// The entries of one long list of a scene (a plot's per-bar points, a text shape's per-bar items, a layer's many
// nodes) held by their shape and their values instead of as JSON: an entry's keys, key order, list lengths and
// kinds of values (of the maps and lists within it too) are its shape, kept once for a run of entries of that
// shape; its numbers are 8 bytes each; its first few texts are part of the shape, later ones 8 bytes each too (by
// their index in a table of the texts seen). An entry that is no map is kept as it came. An entry read back is the
// one appended, written out to the same text.
class SceneListColumn
{
public:
    void append(const Json& entry);
    // The entry at i (below size()) made entry.
    void set(std::size_t i, const Json& entry);
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Room for this many entries in all, their shape taken as the last one's.
    void reserve(std::size_t entries);
    // The memory it holds, about.
    std::size_t bytes() const;
    // The index of a text in its table of texts, the text added when new; and none when it is not there.
    std::uint32_t internText(std::string_view text) { return textIndex(text); }
    std::optional<std::uint32_t> findText(std::string_view text) const;

    // The entry at i as JSON, made in sp's memory.
    Json entry(std::size_t i, boost::json::storage_ptr sp = {}) const;
    // The whole list as JSON, made in sp's memory.
    JsonArray toJson(boost::json::storage_ptr sp = {}) const;

private:
    static constexpr std::uint32_t kKept = 0xFFFFFFFFu;  // the shape of an entry kept as it came
    struct Shape
    {
        std::vector<std::uint32_t> tokens;
        std::size_t slotCount = 0;
    };
    struct Run
    {
        std::size_t firstEntry = 0;
        std::size_t firstSlot = 0;
        std::uint32_t shape = 0;
    };

    // The values in blocks of a fixed size, so that a long list grows without copying what it holds.
    static constexpr std::size_t kBlockBits = 14;
    static constexpr std::size_t kBlock = std::size_t(1) << kBlockBits;
    std::uint64_t valueAt(std::size_t k) const { return m_blocks[k >> kBlockBits][k & (kBlock - 1)]; }

    bool encode(const Json& value, std::vector<std::uint32_t>& tokens, std::vector<std::uint64_t>& values);
    Json decode(const Shape& shape, std::size_t firstValue, boost::json::storage_ptr sp) const;
    std::uint32_t textIndex(std::string_view text);
    std::uint32_t keyIndex(std::string_view key);
    std::uint32_t shapeIndex(const std::vector<std::uint32_t>& tokens, std::size_t values);
    void push(std::uint32_t shape, const std::uint64_t* values, std::size_t count);

    std::size_t m_size = 0;
    std::vector<Run> m_runs;
    std::vector<std::unique_ptr<std::uint64_t[]>> m_blocks;
    std::size_t m_values = 0;
    std::vector<Shape> m_shapes;
    std::unordered_map<std::string, std::uint32_t> m_shapeIds;
    SceneTextTable m_keys;
    SceneTextTable m_texts;
    std::vector<Json> m_kept;
    std::unordered_map<std::size_t, Json> m_changed;  // entries set after they were appended
    std::vector<std::uint32_t> m_tokens;  // scratch of append()
    std::vector<std::uint64_t> m_scratch;
};

// The columns of one run's scene, each named in the scene by a mark standing where the node's list stood (see
// isColumnMark), so that the scene's maps move, reorder and copy as before with their lists held here.
class SceneListColumns
{
public:
    // The list's entries moved into a new column; the mark to put in its place.
    Json take(const JsonArray& list);
    // The column a value of the scene marks, else null.
    SceneListColumn* column(const Json& value);
    const SceneListColumn* column(const Json& value) const;
    // Gives back the column a value marks (the value is being dropped or replaced).
    void release(const Json& value);
    // Gives back the columns marked anywhere within value.
    void releaseWithin(const Json& value);
    void clear();

    // A layer's nodes held in a column: by their text ids (the ids' indexes in the column's table of texts), where
    // they stand in it (null when value marks no column of nodes).
    using NodeIds = std::vector<std::uint32_t>;  // by the id's index, the node's place + 1 (0: none)
    NodeIds* nodeIds(const Json& value);
    // The list of nodes moved into a new column, when every node is a map with a text id and holds no mark; none
    // otherwise.
    std::optional<Json> takeNodes(const JsonArray& nodes);
    // A layer whose nodes were written back as JSON is not held typed again (by the layer's id).
    void keepLoose(const std::string& layerId) { m_loose.insert(layerId); }
    bool isLoose(const std::string& layerId) const { return m_loose.contains(layerId); }
    std::size_t count() const { return m_live; }
    std::size_t entries() const;
    // The memory they hold, about.
    std::size_t bytes() const;

    // value with every mark within it replaced by its column's list, made in sp's memory.
    Json withLists(const Json& value, boost::json::storage_ptr sp = {}) const;

private:
    static bool holdsMark(const Json& value);

    std::vector<std::unique_ptr<SceneListColumn>> m_columns;
    std::unordered_map<std::size_t, NodeIds> m_nodeIds;
    std::unordered_set<std::string> m_loose;
    std::vector<std::size_t> m_free;
    std::size_t m_live = 0;
};

// A node's list in a scene read the same whether it stands there as JSON or as the mark of a column held typed:
// its entries by index and its size. An entry of a column is made on reading, into the caller's scratch.
class SceneListView
{
public:
    SceneListView() = default;
    explicit SceneListView(const JsonArray* plain)
        : m_plain(plain)
    {
    }
    // value as a list: a JSON list, or a mark of one of columns (columns may be null: marks are then no list).
    SceneListView(const Json* value, const SceneListColumns* columns);
    // The list under key of a map (none when absent or no list).
    static SceneListView of(const Json& map, std::string_view key, const SceneListColumns* columns);

    bool isList() const { return m_plain || m_column; }
    std::size_t size() const { return m_plain ? m_plain->size() : m_column ? m_column->size() : 0; }
    bool empty() const { return size() == 0; }
    // The entry at i (below size()): the list's own for a JSON list, else made into scratch.
    const Json& at(std::size_t i, Json& scratch) const;
    const JsonArray* plain() const { return m_plain; }
    const SceneListColumn* column() const { return m_column; }

private:
    const JsonArray* m_plain = nullptr;
    const SceneListColumn* m_column = nullptr;
};

} // namespace morvi::replay_progress
