#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QHashFunctions>
#include <QString>

#include "blueprint_core/models/graph.h"
#include "global/json.h"

namespace morvi {

// Lenient conversions shared by the blueprint model.

// Text form of a value: a text itself, numbers as written, true/false, compact JSON for
// lists and maps, "null" for null.
QString blueprintTextForm(const Json& v);
// Text form trimmed; the empty text for null.
QString blueprintTrimmedText(const Json& v);
// Whether the text of v, trimmed and in lower case, is one of the lower-case words, read straight from the bytes
// of an ASCII text; any other value spells none of them (null spells the empty word). Nullopt for a text with other
// characters, which takes the full trimming and case rules.
std::optional<bool> blueprintAsciiWordIn(const Json& v, std::initializer_list<std::string_view> words);
// A copy of a map with its keys kept, in the default storage; anything else gives an empty map.
JsonObject blueprintJsonMap(const Json& v);
// A finite number, or a trimmed text that parses as one; nothing else.
std::optional<double> blueprintJsonDoubleOrNull(const Json& v);
double blueprintJsonDouble(const Json& v, double fallback);
// A number truncated toward zero, or a trimmed text that parses as an integer.
std::optional<std::int64_t> blueprintJsonIntOrNull(const Json& v);
std::int64_t blueprintJsonInt(const Json& v, std::int64_t fallback);
// Text of obj[key], or def when absent or null.
QString blueprintTextField(const JsonObject& obj, std::string_view key, const QString& def = {});

// Texts met again while one text or tree is read (node ids, port keys) share one QString. An
// open table of views into bytes that outlive the cache: no allocation per text met again.
class BlueprintTextCache
{
public:
    // Room for about `expected` texts without growing.
    explicit BlueprintTextCache(std::size_t expected = 0)
    {
        std::size_t size = 64;
        while (size < expected * 2)
            size *= 2;
        m_slots.resize(size);
    }

    // The text of obj[key] as blueprintTextField gives it.
    QString field(const JsonObject& obj, std::string_view key, const QString& def = {})
    {
        const Json* f = obj.if_contains(key);
        if (!f || !f->is_string())
            return blueprintTextField(obj, key, def);
        return text(view(f->get_string()));
    }

    // UTF-8 bytes as a QString; `bytes` must stay alive as long as the cache.
    QString text(std::string_view bytes)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            grow();
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash(bytes) & mask;; i = (i + 1) & mask) {
            Slot& s = m_slots[i];
            if (!s.used) {
                s.used = true;
                s.text = bytes;
                s.value = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
                ++m_used;
                return s.value;
            }
            if (s.text == bytes)
                return s.value;
        }
    }

private:
    struct Slot
    {
        std::string_view text;
        QString value;
        bool used = false;
    };
    static std::size_t hash(std::string_view text) { return qHashBits(text.data(), text.size()); }
    void grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(old.size() * 2, Slot{});
        const std::size_t mask = m_slots.size() - 1;
        for (Slot& s : old) {
            if (!s.used)
                continue;
            std::size_t i = hash(s.text) & mask;
            while (m_slots[i].used)
                i = (i + 1) & mask;
            m_slots[i] = std::move(s);
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
};

// A document text parsed in one pass.
struct BlueprintDocumentTree
{
    Json tree;      // in the storage given to the parse
    int depth = 0;  // deepest nesting of lists and maps, 0 for a lone value
    // With `readLists`, when the root's "nodes" and "connections" hold at least one node and only
    // the usual shapes: both lists read straight into the model (the tree holds null for them).
    std::optional<std::pair<BlueprintNodeList, BlueprintConnectionList>> lists;
};
// Canonical key order: by UTF-16 code units. UTF-8 bytes sort the same way unless a key holds a
// character from U+E000 up (lead byte 0xEE or above), where surrogate pairs sort lower.
bool blueprintKeyBefore(std::string_view x, std::string_view y);
// Parses a document text as parseJson does, but leaves out the "nodes" and "connections" of
// each entry of the root's "graphs" (they read as null): BlueprintDocument::fromJson reads them
// only when the root's "nodes" holds no node, and then the text is parsed whole. With
// `canonical`, the same pass appends the canonical text of the whole value: compact, every map's
// keys in blueprintKeyBefore order, the last of equal keys kept. nullopt where parseJson fails.
// With `readLists`, BlueprintDocument::fromDocumentTree reads the result as fromJson reads the
// whole tree; without a node, or with any other shape, the lists stay in the tree.
std::optional<BlueprintDocumentTree> parseBlueprintDocumentText(std::string_view text, boost::json::storage_ptr sp,
                                                                std::string* canonical = nullptr,
                                                                bool readLists = false);

inline Json jsonText(const QString& s, boost::json::storage_ptr sp = {})
{
    const QByteArray u = s.toUtf8();
    return Json(boost::json::string_view(u.constData(), std::size_t(u.size())), std::move(sp));
}

} // namespace morvi
