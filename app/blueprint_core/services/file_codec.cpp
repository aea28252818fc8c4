/*
 * Reads blueprint files, as zip packages or plain JSON text, into documents, and writes documents
 * back in both forms. Reading runs from decodeDocumentBytes through decodeZip or parseStrict into
 * one payload object of the same shape for both forms, from which the document and its metadata
 * are built; writing runs from exportToPath through encodePackage. The two sides meet in the
 * signed content, a SHA-256 over canonical JSON texts and asset bytes, so a change in its pieces
 * or their order must be made on both. Text buffers, the parse arena and the deflate stream are
 * kept per thread, and what points into the buffers holds only until their next use. Refused
 * content travels as a FormatError inside the reading helpers and becomes the result's message in
 * decodeDocumentBytes.
 */
#include "blueprint_core/services/file_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <QDateTime>
#include <QFile>
#include <QStringDecoder>

#include <boost/json/monotonic_resource.hpp>

#include <openssl/evp.h>
#include <zlib.h>

#include "blueprint_core/models/json_text.h"
#include "common/services/database/durable_file.h"
#include "common/utils/zip_archive.h"

namespace morvi {

namespace {

// The texts a FormatError carries; decodeDocumentBytes hands them back unchanged as the result's
// error, while importFile uses kTooLarge directly.
const QString kNotObject = QStringLiteral("蓝图文件格式错误：根节点不是对象");
const QString kMissingBlueprint = QStringLiteral("蓝图文件格式错误：缺少 blueprint 字段");
const QString kZipMissingBlueprint = QStringLiteral("蓝图文件格式错误：zip 中缺少 blueprint.json");
const QString kBadSignatureField = QStringLiteral("蓝图签名字段不合法");
const QString kTampered = QStringLiteral("蓝图签名校验失败，文件可能被篡改");
const QString kInvalidUtf8 = QStringLiteral("蓝图文件格式错误：不是有效的 UTF-8 文本");
const QString kInvalidJson = QStringLiteral("蓝图文件格式错误：JSON 无法解析");
const QString kTooLarge = QStringLiteral("蓝图文件格式错误：文件超出大小上限");
const QString kTooManyEntries = QStringLiteral("蓝图文件格式错误：zip 条目过多");
const QString kUnpackedTooLarge = QStringLiteral("蓝图文件格式错误：解压后内容超出上限");
const QString kTooDeep = QStringLiteral("蓝图文件格式错误：JSON 嵌套过深");

// Thrown by the reading helpers below and caught in decodeDocumentBytes. It has no std::exception
// base, so a handler for that type would not see it.
struct FormatError
{
    QString message;
};

// The view points into the byte array. A temporary such as path.toUtf8() lasts until the end of
// the full expression, which covers an index like assets[keyOf(...)]; a view kept in a variable
// would outlive it.
std::string_view keyOf(const QByteArray& b) { return {b.constData(), std::size_t(b.size())}; }
QString keyText(const boost::json::string_view& k) { return QString::fromUtf8(k.data(), qsizetype(k.size())); }
// A missing member and a JSON null both come out as an empty string, so callers can test one thing
// for either.
QString text(const Json* v) { return v && !v->is_null() ? blueprintTextForm(*v) : QString(); }

// Depth of nesting without recursion.
bool deeperThan(const Json& root, int limit)
{
    // The root counts as depth 1, and each entry on the stack carries its own depth. With a limit
    // of 2, [[5]] passes, since its inner array stands at 2, while [[[]]] has an array at 3 and is
    // refused.
    std::vector<std::pair<const Json*, int>> stack{{&root, 1}};
    while (!stack.empty()) {
        const auto [v, depth] = stack.back();
        stack.pop_back();
        // Plain values are passed over before the depth test, so only arrays and objects count:
        // the 5 in [[5]] stands at depth 3 without breaking a limit of 2.
        if (!v->is_array() && !v->is_object())
            continue;
        if (depth > limit)
            return true;
        if (const JsonArray* a = v->if_array())
            for (const Json& item : *a)
                stack.push_back({&item, depth + 1});
        else
            for (const auto& kv : v->get_object())
                stack.push_back({&kv.value(), depth + 1});
    }
    return false;
}

// The parser refuses malformed UTF-8 inside strings, and JSON outside them is ASCII: only a
// refused text needs the UTF-8 check, to name the fault.
[[noreturn]] void refuseText(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes an error; otherwise the decoder
    // would hold it back, waiting for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a proxy that does its work when it is turned into a QString, so hasError()
    // means something only after this assignment.
    const QString decoded = decoder.decode(bytes);
    Q_UNUSED(decoded);
    throw FormatError{decoder.hasError() ? kInvalidUtf8 : kInvalidJson};
}

Json parseStrict(const QByteArray& bytes, const BlueprintFileCodecService::Limits& limits,
                 const boost::json::storage_ptr& sp)
{
    auto parsed = parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())), sp);
    if (!parsed)
        refuseText(bytes);
    // The depth is measured on the finished tree here, whereas parseDocumentStrict gets it from
    // the parse itself.
    if (deeperThan(*parsed, limits.maxJsonDepth))
        throw FormatError{kTooDeep};
    return std::move(*parsed);
}

using DocumentLists = std::optional<std::pair<BlueprintNodeList, BlueprintConnectionList>>;

// A document file as parseStrict reads it, and the canonical text of all of it from the same
// pass; the tree leaves out what the document reader does not look at, and the node and
// connection lists when they were read into `lists`.
Json parseDocumentStrict(const QByteArray& bytes, const BlueprintFileCodecService::Limits& limits,
                         const boost::json::storage_ptr& sp, std::string& canonical, DocumentLists& lists)
{
    // Room for as many bytes as the input has. It is a guess that saves regrowth, not a limit.
    canonical.reserve(std::size_t(bytes.size()));
    auto parsed = parseBlueprintDocumentText(std::string_view(bytes.constData(), std::size_t(bytes.size())), sp,
                                             &canonical, true);
    if (!parsed)
        refuseText(bytes);
    // The depth comes from the parse because the returned tree has parts left out: walking it with
    // deeperThan() could miss nesting inside them.
    if (parsed->depth > limits.maxJsonDepth)
        throw FormatError{kTooDeep};
    lists = std::move(parsed->lists);
    return std::move(parsed->tree);
}

// Missing, null and non-object values all become an empty map, so callers test the result with
// empty() instead of checking the type.
JsonObject asStringMap(const Json* v)
{
    return v && v->is_object() ? v->get_object() : JsonObject{};
}

// The match is exact and case-sensitive; an empty or unknown text counts as "public".
QString normalizeVisibility(const QString& t)
{
    return t == u"protected" ? QStringLiteral("protected") : QStringLiteral("public");
}

bool endsWithCi(const QString& s, const char* suffix)
{
    return s.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

// The signed content fed piece by piece, each piece closed by its 0 byte. OpenSSL's SHA-256 uses
// the CPU's hash instructions where there are some.
class SignedContent
{
public:
    // The context is owned by this object from here to the destructor.
    SignedContent() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr); }
    ~SignedContent() { EVP_MD_CTX_free(m_ctx); }
    // A copy would hold the same context pointer, and the two destructors would free it twice.
    SignedContent(const SignedContent&) = delete;
    SignedContent& operator=(const SignedContent&) = delete;

    // The closing byte keeps the borders between pieces in the digest: "ab" then "c" feeds
    // ab\0c\0, while "a" then "bc" feeds a\0bc\0, so text moved from one piece to the next changes
    // the result.
    void add(std::string_view part)
    {
        EVP_DigestUpdate(m_ctx, part.data(), part.size());
        // The empty literal still holds its terminating NUL, and that is the one byte fed here.
        EVP_DigestUpdate(m_ctx, "", 1);
    }
    // A literal converts equally well to a string view and to a QByteArray; without this overload
    // such a call would be ambiguous.
    void add(const char* part) { add(std::string_view(part)); }
    void add(const QByteArray& part) { add(std::string_view(part.constData(), std::size_t(part.size()))); }
    // Assets in ascending order of their paths.
    void addAssets(const BlueprintAssetList& assets)
    {
        // Pointers are sorted rather than the assets, so the caller's list keeps its order and no
        // data is copied.
        std::vector<const std::pair<QString, QByteArray>*> sorted;
        sorted.reserve(assets.size());
        for (const auto& a : assets)
            sorted.push_back(&a);
        // Sorting makes the digest independent of the order in which entries stand in a zip. Paths
        // compare by UTF-16 units, so "B.png" comes before "a.png", and equal paths keep their
        // order in the list.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto* x, const auto* y) { return x->first < y->first; });
        for (const auto* a : sorted) {
            add(a->first.toUtf8());
            add(a->second);
        }
    }
    // Finalizes the context, so this is called once, after the last add(). The text is lowercase
    // hex, 64 characters for SHA-256, and verifySignature compares the stored value with it as
    // text.
    QString hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(m_ctx, digest, &size);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex());
    }

private:
    EVP_MD_CTX* m_ctx;
};

// Buffers kept by the thread: a package's texts run to hundreds of kilobytes, and fresh memory
// that size costs page faults on every read and write.
struct ThreadBuffers
{
    std::string text;          // canonical and indented texts
    QByteArray entry;          // a zip entry read
    std::string canonical[2];  // the blueprint's canonical text taken, and one being written

    // Called when a read or write is done: what a large package made large is let go.
    void trim()
    {
        // 4 MiB for each buffer: a thread keeps what ordinary packages need and gives back what
        // goes beyond.
        constexpr std::size_t kKeep = 4u << 20;
        for (std::string* t : {&text, &canonical[0], &canonical[1]})
            if (t->capacity() > kKeep)
                std::string().swap(*t);
        if (std::size_t(entry.capacity()) > kKeep)
            entry = QByteArray();
    }
};

// One set per thread, so no lock is needed. The reference stays good for the life of the thread,
// but the contents belong to whichever function used them last.
ThreadBuffers& threadBuffers()
{
    thread_local ThreadBuffers buffers;
    return buffers;
}

// Does the trimming in a destructor, so that it also happens on an early return or a thrown
// FormatError. Declare it before anything that points into the buffers, so that it is destroyed
// after them.
struct TrimBuffersOnExit
{
    ~TrimBuffersOnExit() { threadBuffers().trim(); }
};

// There is one such text per thread and every call empties it. A function holding the reference
// must be done with the contents before it calls another that asks for it, as digestOf and
// legacyDigestOf do.
std::string& scratchText()
{
    std::string& text = threadBuffers().text;
    text.clear();
    return text;
}

// Defined further down beside keyBefore(); appendJson takes it as the order in which members are
// written.
void sortedMembers(const JsonObject& o, std::vector<const boost::json::key_value_pair*>& members);

// The canonical text of a manifest without its signature.
void appendUnsignedManifest(std::string& out, const JsonObject& manifest)
{
    // A signature cannot cover itself. While writing, the manifest has no signature yet and goes
    // out directly; while reading, it is copied and the key taken out, and both ways must lead to
    // the same text.
    if (!manifest.contains("signature")) {
        appendJson(out, manifest, -1, sortedMembers);
        return;
    }
    JsonObject unsignedManifest = manifest;
    eraseKey(unsignedManifest, "signature");
    appendJson(out, unsignedManifest, -1, sortedMembers);
}

// Gathers what decodeZip finds while it walks the entries. blueprintCanonical points into the
// thread's buffers, so the payload must be used up before these are trimmed or another package is
// read on this thread.
struct ZipPayload
{
    JsonObject manifest;
    // No value means that the package has no such document, which differs from an empty object:
    // digestOf signs {} with its name but leaves an absent document out.
    std::optional<JsonObject> blueprint;
    const std::string* blueprintCanonical = nullptr;  // the whole of blueprint.json, as signed
    DocumentLists blueprintLists;                     // when set, the blueprint holds null for them
    std::optional<JsonObject> preview;
    std::optional<JsonObject> runtime;
    BlueprintAssetList assets;
    bool signedManifest = false;  // the manifest read carries a signature, and it verified
};

// The signed content's digest, with the blueprint's canonical text given.
QString digestOf(const BlueprintAssetList& assets, const JsonObject& manifest, const std::string* blueprint,
                 const JsonObject* preview, const JsonObject* runtime)
{
    // The pieces go in a fixed order: manifest without a name, then name and text of blueprint,
    // preview and runtime bundle where present, then the assets by path. Moving or renaming one
    // changes the digest of existing packages.
    SignedContent content;
    // This text is used again for each document, which works because add() feeds the bytes to the
    // digest at once. For the same reason the blueprint text given must not be the scratch text
    // itself.
    std::string& text = scratchText();
    appendUnsignedManifest(text, manifest);
    content.add(text);
    if (blueprint) {
        content.add("blueprint.json");
        content.add(*blueprint);
    }
    const std::pair<const char*, const JsonObject*> documents[] = {{"blueprint.preview.json", preview},
                                                                   {"runtime.bundle.json", runtime}};
    for (const auto& [name, doc] : documents) {
        if (!doc)
            continue;
        content.add(name);
        text.clear();
        appendJson(text, *doc, -1, sortedMembers);
        content.add(text);
    }
    content.addAssets(assets);
    return content.hex();
}

// The other accepted form of the signed content: the blueprint's text follows the manifest without
// its file name before it, and there is no place for a preview or a runtime bundle.
QString legacyDigestOf(const BlueprintAssetList& assets, const JsonObject& manifest, const std::string& blueprint)
{
    SignedContent content;
    std::string& text = scratchText();
    appendUnsignedManifest(text, manifest);
    content.add(text);
    content.add(blueprint);
    content.addAssets(assets);
    return content.hex();
}

// True when the manifest is signed and its signature verified; false for an unsigned manifest.
bool verifySignature(const BlueprintAssetList& assets, const std::string* blueprint, const JsonObject* preview,
                     const JsonObject& manifest, const JsonObject* runtime)
{
    const JsonObject sig = asStringMap(manifest.if_contains("signature"));
    if (sig.empty())
        return false;  // unsigned packages are accepted
    // The algorithm's name is compared without regard to case, so "SHA256" passes. The value loses
    // only its outer spaces and must match the lowercase hex of hex().
    const QString algorithm = text(sig.if_contains("algorithm")).toLower().trimmed();
    const QString value = text(sig.if_contains("value")).trimmed();
    if (algorithm != u"sha256" || value.isEmpty())
        throw FormatError{kBadSignatureField};
    if (digestOf(assets, manifest, blueprint, preview, runtime) == value)
        return true;
    // The second form is tried only for a package with a blueprint and neither of the other two
    // documents, since legacyDigestOf would say nothing about those.
    if (blueprint && !preview && !runtime && legacyDigestOf(assets, manifest, *blueprint) == value)
        return true;
    throw FormatError{kTampered};
}

// nullopt when the bytes are no readable zip; a FormatError for a zip whose content is refused.
std::optional<ZipPayload> decodeZip(const QByteArray& bytes, const BlueprintFileCodecService::Limits& limits,
                                    const boost::json::storage_ptr& sp)
{
    // These four bytes open a zip's first local file header, so a zip without entries is not taken
    // as one. With nullopt, decodePayload goes on to read the bytes as JSON, and a damaged archive
    // therefore ends as a text error.
    if (bytes.size() < 4 || !bytes.startsWith(QByteArrayLiteral("PK\x03\x04")))
        return std::nullopt;
    ZipArchives* archives = zipArchives();
    if (!archives)
        return std::nullopt;
    const std::unique_ptr<ZipReader> zip = archives->open(bytes);
    if (!zip)
        return std::nullopt;
    // The count the archive states is tested before any entry is read; the loop then counts the
    // entries it meets against the same limit. Folder entries count too.
    if (zip->entryCount() > limits.maxZipEntries)
        throw FormatError{kTooManyEntries};
    ZipPayload p;
    qint64 unpacked = 0;
    int visited = 0;
    for (bool more = zip->first(); more; more = zip->next()) {
        if (++visited > limits.maxZipEntries)
            throw FormatError{kTooManyEntries};
        const QString rawName = zip->currentName();
        // Names ending in a slash of either kind are folders and have no content to read.
        if (rawName.endsWith(u'/') || rawName.endsWith(u'\\'))
            continue;
        if (!zip->openCurrent())
            return std::nullopt;
        // Read straight into room for what the entry says it unpacks to, within bounds: the header
        // is not trusted, so the room grows when the entry holds more. The buffer is the thread's
        // (an asset takes a copy).
        constexpr qsizetype kStep = 64 * 1024;
        QByteArray& content = threadBuffers().entry;
        // Emptied by size and not by clear(), which would drop the memory the thread keeps for the
        // next entry.
        content.resize(0);
        // The first room is at most 4 MiB whatever the header states: an entry declared as 1 GiB
        // starts with 4 MiB and grows only as bytes really arrive. Without a stated size the
        // buffer starts empty, and so full.
        if (quint64 declared = 0; zip->currentSize(&declared) && declared > 0)
            content.resize(qsizetype(std::min<quint64>(declared, 4u << 20)));
        qsizetype used = 0;
        for (;;) {
            char probe[4096];
            const bool full = used == content.size();
            // A full buffer is probed for more before it grows: the header is mostly right.
            const qint64 n = full ? zip->read(probe, sizeof probe) : zip->read(content.data() + used, content.size() - used);
            if (n < 0)
                return std::nullopt;
            if (n == 0)
                break;
            // The sum runs over all entries and counts bytes actually unpacked, not declared
            // sizes. It is tested before the buffer grows, so an excess stops the read early.
            unpacked += n;
            if (unpacked > limits.maxUnpackedBytes)
                throw FormatError{kUnpackedTooLarge};
            if (full) {
                // Grows by half of what was read, but by at least 64 KiB: 100000 bytes grow by
                // 65536 to 165536, and 200000 grow by 100000 to 300000. The smallest step is
                // larger than the 4096-byte probe, so the probed bytes fit.
                content.resize(used + std::max(kStep, used / 2));
                std::memcpy(content.data() + used, probe, std::size_t(n));
            }
            used += n;
        }
        // Cuts off the unused room, since what follows takes the buffer's whole size as the
        // entry's content.
        content.resize(used);
        if (!zip->closeCurrent())
            return std::nullopt;
        // The lowered name with forward slashes serves for matching only; asset paths are cut from
        // rawName.
        const QString name = rawName.toLower().replace(u'\\', u'/');
        // Assets may lie at the top or below another folder.
        const qsizetype assetAt = name.startsWith(QLatin1String("assets/")) ? 0 : name.indexOf(QLatin1String("/assets/"));
        if (assetAt >= 0) {
            // For "pkg/assets/Img/A.png" the word starts at 4, so begin is 11 and the path is
            // "Img/A.png".
            const qsizetype begin = name.indexOf(QLatin1String("assets/")) + 7;
            // The path keeps the entry's own letter case.
            const QString path = rawName.mid(begin).replace(u'\\', u'/');
            if (!path.trimmed().isEmpty()) {
                // A path that cleans to nothing is signed under the empty path; the document leaves it out.
                const QString clean = BlueprintFileCodecService::sanitizeAssetPath(path);
                // A deep copy made from pointer and size: the next entry overwrites the thread's
                // buffer.
                const QByteArray data(content.constData(), content.size());
                // When two entries come to the same path, the later data replaces the earlier one,
                // so a path stands once in the list and is signed once.
                auto it = std::find_if(p.assets.begin(), p.assets.end(), [&](const auto& a) { return a.first == clean; });
                if (it != p.assets.end())
                    it->second = data;
                else
                    p.assets.push_back({clean, data});
                // Leaves the entry here, so a file named blueprint.json under assets/ is not read
                // as the package's document.
                continue;
            }
        }
        // Matches the file at the top or in any folder. The slash is part of the match, so
        // "pkg/manifest.json" fits and "my-manifest.json" does not.
        auto is = [&](const char* entry) {
            return name == QLatin1String(entry) || name.endsWith(u'/' + QLatin1String(entry));
        };
        // An empty asset is kept (it is signed like any other); an empty document file is no document.
        if (content.isEmpty())
            continue;
        const bool blueprint = is("blueprint.json");
        std::string* canonicalBuffers = threadBuffers().canonical;
        // Picks the buffer that does not hold the text of the blueprint taken so far. The first
        // blueprint.json goes to buffer 0 and a second to buffer 1; should the second prove not to
        // be an object, the first one's text is still intact for the signature.
        std::string& canonical = canonicalBuffers[p.blueprintCanonical == &canonicalBuffers[0] ? 1 : 0];
        canonical.clear();
        DocumentLists lists;
        // Entries with other names are parsed as well, so a file of plain prose outside assets/
        // refuses the whole package.
        Json parsed = blueprint ? parseDocumentStrict(content, limits, sp, canonical, lists)
                                : parseStrict(content, limits, sp);
        if (!parsed.is_object())
            continue;
        JsonObject& object = parsed.get_object();
        // A later entry of the same kind replaces an earlier one. For the blueprint, the object,
        // its canonical text and its lists are replaced together, because the signature is
        // computed from the text and the document from the other two.
        if (is("manifest.json")) {
            p.manifest = std::move(object);
        } else if (blueprint) {
            p.blueprint = std::move(object);
            p.blueprintCanonical = &canonical;
            p.blueprintLists = std::move(lists);
        }
        else if (is("blueprint.preview.json"))
            p.preview = std::move(object);
        else if (is("runtime.bundle.json"))
            p.runtime = std::move(object);
    }
    // A preview alone is enough; a package with neither document has nothing to build from.
    if (!p.blueprint && !p.preview)
        throw FormatError{kZipMissingBlueprint};
    // The signature covers all the pieces and entries may come in any order, so it can only be
    // tested after the loop. An absent document is passed as null, which leaves it out of the
    // digest.
    p.signedManifest = verifySignature(p.assets, p.blueprint ? p.blueprintCanonical : nullptr,
                                       p.preview ? &*p.preview : nullptr, p.manifest, p.runtime ? &*p.runtime : nullptr);
    return p;
}

// The payload lives in sp; what a document keeps of it is copied out. The blueprint's lists may
// come apart in `lists`.
JsonObject decodePayload(const QByteArray& bytes, const BlueprintFileCodecService::Limits& limits,
                         const boost::json::storage_ptr& sp, DocumentLists& lists, bool& signedManifest)
{
    // The zip's parts are put under the names that a JSON export uses, so the code after this need
    // not know which form was read.
    if (auto zip = decodeZip(bytes, limits, sp)) {
        signedManifest = zip->signedManifest;
        JsonObject payload(sp);
        payload["manifest"] = std::move(zip->manifest);
        if (zip->blueprint) {
            payload["blueprint"] = std::move(*zip->blueprint);
            lists = std::move(zip->blueprintLists);
        }
        if (zip->preview)
            payload["blueprintPreview"] = std::move(*zip->preview);
        if (zip->runtime)
            payload["runtimeBundle"] = std::move(*zip->runtime);
        JsonObject assets;
        // Assets become Base64 text, as they stand in a JSON export and as
        // collectAssetsFromMetadata expects them.
        for (const auto& [path, data] : zip->assets)
            assets[keyOf(path.toUtf8())] = data.toBase64().toStdString();
        payload["assets"] = std::move(assets);
        return payload;
    }
    // The lists and signedManifest are filled by the zip branch alone; for plain JSON they stay as
    // the caller set them.
    Json parsed = parseStrict(bytes, limits, sp);
    if (!parsed.is_object())
        throw FormatError{kNotObject};
    return std::move(parsed.get_object());
}

// Looks for the full blueprint first, then the preview, then takes the payload itself as a bare
// document if it has id, nodes and connections. The lists belong to the blueprint and are moved
// out, so this can run once per payload.
BlueprintDocument parseDocumentFromPayload(const JsonObject& payload, DocumentLists& lists)
{
    if (const Json* b = payload.if_contains("blueprint"); b && b->is_object())
        return lists ? BlueprintDocument::fromJson(b->get_object(), std::move(*lists))
                     : BlueprintDocument::fromJson(b->get_object());
    if (const Json* b = payload.if_contains("blueprintPreview"); b && b->is_object())
        return BlueprintDocument::fromJson(b->get_object());
    if (payload.contains("id") && payload.contains("nodes") && payload.contains("connections"))
        return BlueprintDocument::fromJson(payload);
    throw FormatError{kMissingBlueprint};
}

// Keys are cleaned like zip asset paths, and those that clean to nothing are dropped. If two keys
// clean to the same path, the later value stays; a null value becomes an empty text.
JsonObject castAssetsMap(const Json* v)
{
    JsonObject out;
    if (!v || !v->is_object())
        return out;
    for (const auto& kv : v->get_object()) {
        const QString path = BlueprintFileCodecService::sanitizeAssetPath(keyText(kv.key()));
        if (path.isEmpty())
            continue;
        out[keyOf(path.toUtf8())] = jsonText(kv.value().is_null() ? QString() : blueprintTextForm(kv.value()));
    }
    return out;
}

// Keeps the objects in their order and drops other items; anything but an array gives an empty
// list, which the caller takes as no schema.
JsonArray castManifestParameterSchema(const Json* v)
{
    JsonArray out;
    if (!v || !v->is_array())
        return out;
    for (const Json& item : v->get_array())
        if (item.is_object())
            out.push_back(item);
    return out;
}

std::vector<JsonObject> projectCustomParameterMaps(const JsonObject& metadata)
{
    const Json* list = metadata.if_contains("customParameters");
    // The second key is looked at only when the first is absent. A customParameters that is
    // present but null or not an array gives no entries.
    if (!list)
        list = metadata.if_contains("parameterSchema");
    std::vector<JsonObject> out;
    if (!list || !list->is_array())
        return out;
    QStringList seen;
    for (const Json& item : list->get_array()) {
        const JsonObject* entry = item.if_object();
        if (!entry)
            continue;
        const Json* m = entry->if_contains("mapping");
        // Without a mapping object the entry stands in for it, so the lookup below needs no
        // special case.
        const JsonObject* mapping = m && m->is_object() ? &m->get_object() : entry;
        auto pick = [&](std::string_view key) {
            // The entry's own value comes before the one in its mapping, and a null counts as
            // missing. An empty text does not: it is taken, and the entry is then dropped for lack
            // of a key.
            const Json* v = entry->if_contains(key);
            if (!v || v->is_null())
                v = mapping->if_contains(key);
            return text(v).trimmed();
        };
        const QString nodeId = pick("nodeId");
        const QString paramKey = pick("paramKey");
        if (nodeId.isEmpty() || paramKey.isEmpty())
            continue;
        // Node "n1" with parameter "period" gives "n1::period". The first entry for such a pair is
        // kept and later ones are skipped.
        const QString id = nodeId + QStringLiteral("::") + paramKey;
        if (seen.contains(id))
            continue;
        seen.push_back(id);
        // Starts from a copy, so label, value and other fields survive; only the three identifying
        // fields are set anew, trimmed and at the top level.
        JsonObject projected = *entry;
        projected["id"] = jsonText(id);
        projected["nodeId"] = jsonText(nodeId);
        projected["paramKey"] = jsonText(paramKey);
        out.push_back(std::move(projected));
    }
    return out;
}

} // namespace

BlueprintFileCodecService::BlueprintFileCodecService(BlueprintNodeCatalog& catalog) : m_catalog(catalog) {}

BlueprintFileCodecService::BlueprintFileCodecService(BlueprintNodeCatalog& catalog, Limits limits)
    : m_catalog(catalog), m_limits(limits)
{
}

const QString& BlueprintFileCodecService::defaultProtectedMessage()
{
    // Built once on first use and kept for the life of the program, which is what allows returning
    // a reference.
    static const QString text = QStringLiteral("该蓝图为受保护蓝图，仅可运行，不提供源码。");
    return text;
}

// ---- reading ----

BlueprintDecodeResult BlueprintFileCodecService::decodeDocumentBytes(const QByteArray& bytes) const
{
    // Tested before any parsing, so the cost of reading is bounded by the limit.
    if (bytes.size() > m_limits.maxFileBytes)
        return {std::nullopt, kTooLarge};
    const TrimBuffersOnExit trim;
    try {
        // The parsed files are read once and dropped: one arena for them all, starting in a
        // buffer the thread keeps (fresh memory of that size costs page faults on every read).
        constexpr std::size_t kArenaBytes = 1 << 20;
        // The buffer is 1 MiB; when it is full, the arena takes further blocks from the heap and
        // frees them when it is destroyed.
        thread_local const std::unique_ptr<unsigned char[]> arenaBuffer(new unsigned char[kArenaBytes]);
        // Declared before the payload that uses it and so destroyed after it. Nothing in the
        // returned document may refer to this memory.
        boost::json::monotonic_resource arena(arenaBuffer.get(), kArenaBytes);
        DocumentLists lists;
        bool signedManifest = false;
        const JsonObject payload = decodePayload(bytes, m_limits, &arena, lists, signedManifest);
        const Json* source = payload.if_contains("blueprint");
        // A blueprint member decides by being an object. Without that member, only a preview means
        // that there is no source, so a bare document with its nodes at the top level counts as
        // carrying it.
        const bool carriesSource = source ? source->is_object() : !payload.contains("blueprintPreview");
        BlueprintDocument doc = parseDocumentFromPayload(payload, lists);
        JsonObject m = doc.metadata();
        // Permissions are dropped here and again in encodePackage, so they neither come in from a
        // file nor go out with one.
        eraseKey(m, "permissions");
        const JsonObject manifest = asStringMap(payload.if_contains("manifest"));
        const JsonObject bundle = asStringMap(payload.if_contains("runtimeBundle"));
        const JsonObject assets = castAssetsMap(payload.if_contains("assets"));
        // Without a manifest the document's own metadata stands as it is: none of the defaults for
        // visibility, package type or message below are filled in.
        if (manifest.empty()) {
            if (!assets.empty())
                m["assets"] = assets;
            return {doc.copyWith({.metadata = std::move(m)}), {}, signedManifest, carriesSource};
        }
        // A missing or blank manifest value leaves what the document already has; any other value
        // replaces it.
        auto takeTrimmed = [&](const char* from, const char* to) {
            const QString t = text(manifest.if_contains(from)).trimmed();
            if (!t.isEmpty())
                m[to] = jsonText(t);
        };
        for (const char* k : {"author", "description", "runtimeMode", "template"})
            takeTrimmed(k, k);
        // The manifest and the metadata name this field differently; buildManifest maps it back.
        takeTrimmed("marketScope", "projectMarketScope");

        const Json* vis = manifest.if_contains("visibility");
        // Presence decides the source, not content: a null visibility in the manifest still hides
        // the one in the metadata, and its empty text then becomes "public".
        const QString visibility = normalizeVisibility(text(vis ? vis : m.if_contains("visibility")));
        const Json* type = manifest.if_contains("packageType");
        const QString packageType = text(type ? type : m.if_contains("packageType")).trimmed();
        bool sourceAvailable = true;
        if (const Json* s = manifest.if_contains("sourceAvailable"))
            sourceAvailable = !(s->is_bool() && !s->get_bool());
        else
            sourceAvailable = packageType != u"runtime";
        m["visibility"] = jsonText(visibility);
        // The type is written anew from the flag, so the two agree: a manifest with packageType
        // "runtime" and sourceAvailable true becomes "source".
        m["packageType"] = sourceAvailable ? "source" : "runtime";
        m["sourceAvailable"] = sourceAvailable;
        const Json* pm = manifest.if_contains("protectedMessage");
        const QString message = text(pm ? pm : m.if_contains("protectedMessage")).trimmed();
        m["protectedMessage"] = jsonText(message.isEmpty() ? defaultProtectedMessage() : message);

        const JsonObject execution = asStringMap(manifest.if_contains("execution"));
        if (!execution.empty()) {
            m["execution"] = execution;
            // These values are also lifted to the top level of the metadata, the place
            // buildExecutionConfig looks at first when the document is written again.
            for (const char* k : {"accountKey", "marketType", "contractMode", "mode", "interval"}) {
                const QString t = text(execution.if_contains(k)).trimmed();
                if (!t.isEmpty())
                    m[k] = jsonText(t);
            }
        }
        const JsonArray schema = castManifestParameterSchema(manifest.if_contains("parameterSchema"));
        if (!schema.empty()) {
            // Both keys get the same list, since projectCustomParameterMaps reads customParameters
            // before parameterSchema and would otherwise prefer the document's older one.
            m["customParameters"] = schema;
            m["parameterSchema"] = schema;
        }
        if (!assets.empty())
            m["assets"] = assets;
        // Must come after the manifest's values: a runtime bundle makes the document a protected
        // runtime package whatever the manifest says.
        if (!bundle.empty()) {
            m["runtimeBundle"] = bundle;
            m["visibility"] = "protected";
            m["packageType"] = "runtime";
            m["sourceAvailable"] = false;
        }
        return {doc.copyWith({.metadata = std::move(m)}), {}, signedManifest, carriesSource};
    } catch (const FormatError& e) {
        // Only a FormatError becomes a result; other exceptions, such as one for exhausted memory,
        // pass on to the caller.
        return {std::nullopt, e.message};
    }
}

// ---- canonical content and signature ----

namespace {
Json sortedCopy(const Json& value, const boost::json::storage_ptr& sp);
}

Json BlueprintFileCodecService::sortJsonValue(const Json& value)
{
    // The empty storage pointer means the default memory resource, so the copy does not depend on
    // an arena the given value may live in.
    return sortedCopy(value, {});
}

namespace {
bool keyBefore(boost::json::string_view x, boost::json::string_view y)
{
    return blueprintKeyBefore(std::string_view(x.data(), x.size()), std::string_view(y.data(), y.size()));
}

// Appends without clearing, so the vector must come in empty. The pointers refer into the object
// and hold only while it is unchanged.
void sortedMembers(const JsonObject& o, std::vector<const boost::json::key_value_pair*>& members)
{
    members.reserve(o.size());
    bool high = false;
    for (const auto& kv : o) {
        members.push_back(&kv);
        const auto k = kv.key();
        // 0xEE begins the UTF-8 form of U+E000, above every lower character's lead byte. From
        // there on byte order and UTF-16 order part: U+FF21 (EF BC A1) comes before U+1F600 (F0 9F
        // 98 80) by bytes, but after it by units, FF21 against D83D. One such key sends the whole
        // object through keyBefore().
        high = high || std::any_of(k.begin(), k.end(), [](char c) { return (unsigned char)c >= 0xEE; });
    }
    // Keys without such characters sort by their bytes, as keyBefore() does for them.
    if (high)
        std::sort(members.begin(), members.end(), [](const auto* x, const auto* y) { return keyBefore(x->key(), y->key()); });
    else
        std::sort(members.begin(), members.end(), [](const auto* x, const auto* y) { return x->key() < y->key(); });
}
} // namespace

QByteArray BlueprintFileCodecService::canonicalJson(const Json& value)
{
    // Written with sorted keys straight from the tree: the same text as writing sortJsonValue().
    std::string out;
    // An indent of -1 is the form used for all signed texts; the files themselves are written with
    // 2.
    appendJson(out, value, -1, sortedMembers);
    return QByteArray(out.data(), qsizetype(out.size()));
}

// Takes the object directly, as turning it into a Json value first would copy the whole tree.
QByteArray BlueprintFileCodecService::canonicalJson(const JsonObject& value)
{
    std::string out;
    appendJson(out, value, -1, sortedMembers);
    return QByteArray(out.data(), qsizetype(out.size()));
}

namespace {
// Objects keep the order of insertion, so inserting members sorted is enough to fix their order.
// Arrays keep theirs: {"b":1,"a":[{"d":2,"c":3}]} becomes {"a":[{"c":3,"d":2}],"b":1}. The
// recursion goes as deep as the value is nested.
Json sortedCopy(const Json& value, const boost::json::storage_ptr& sp)
{
    if (const JsonArray* a = value.if_array()) {
        JsonArray out(sp);
        out.reserve(a->size());
        for (const Json& item : *a)
            out.push_back(sortedCopy(item, sp));
        return out;
    }
    if (const JsonObject* o = value.if_object()) {
        std::vector<const boost::json::key_value_pair*> keys;
        sortedMembers(*o, keys);
        JsonObject out(sp);
        out.reserve(o->size());
        for (const auto* kv : keys)
            out.emplace(kv->key(), sortedCopy(kv->value(), sp));
        return out;
    }
    return Json(value, sp);
}
} // namespace

QString BlueprintFileCodecService::computeSignature(const BlueprintAssetList& assets, const JsonObject* blueprint,
                                                    const JsonObject* preview, const JsonObject& manifest,
                                                    const JsonObject* runtimeBundle)
{
    // A string of its own and not scratchText(): digestOf empties the scratch text for the
    // manifest while it still needs this one.
    std::string canonical;
    if (blueprint)
        appendJson(canonical, *blueprint, -1, sortedMembers);
    return digestOf(assets, manifest, blueprint ? &canonical : nullptr, preview, runtimeBundle);
}

QString BlueprintFileCodecService::computeLegacySignature(const BlueprintAssetList& assets, const JsonObject& blueprint,
                                                          const JsonObject& manifest)
{
    std::string canonical;
    appendJson(canonical, blueprint, -1, sortedMembers);
    return legacyDigestOf(assets, manifest, canonical);
}

// Returns an empty string for a path that cannot be used; the metadata readers drop such assets.
// Reading and writing both go through here, so a changed rule alters the paths that are signed.
QString BlueprintFileCodecService::sanitizeAssetPath(const QString& path)
{
    QString p = path.trimmed().replace(u'\\', u'/');
    while (p.startsWith(u'/'))
        p.remove(0, 1);
    // Repeated because a removal can join the remains into a new one: "....//x" becomes "../x" and
    // then "x".
    while (p.contains(QLatin1String("../")))
        p.remove(QLatin1String("../"));
    if (p == u"." || p == u"..")
        return {};
    // A name with control characters (a NUL above all) cannot stand in a zip entry or a file name.
    for (QChar c : p)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return {};
    // The zip reader reads entry names of up to 256 bytes: "assets/" and the path must fit.
    constexpr qsizetype kMaxPathBytes = 256 - 7;
    // The limit is 249 bytes of UTF-8, not characters: 83 Chinese characters of three bytes just
    // fit, and 84 take 252 and are refused.
    if (p.toUtf8().size() > kMaxPathBytes)
        return {};
    return p;
}

// ---- writing ----

QString BlueprintFileCodecService::suggestedFileName(const QString& documentName)
{
    // A blank name falls back to "blueprint". Characters that Windows refuses in file names become
    // underscores, one for one: "A/B: 1" gives "A_B_ 1".
    QString name = documentName.trimmed();
    if (name.isEmpty())
        return QStringLiteral("blueprint");
    for (QChar c : {u'\\', u'/', u':', u'*', u'?', u'"', u'<', u'>', u'|'})
        name.replace(c, u'_');
    return name;
}

QString BlueprintFileCodecService::normalizeExportPath(const QString& path)
{
    QString p = path.trimmed();
    // Both suffixes have five characters, hence the chop of 5. "a.qsvb.qsvb" becomes "a.qsvb", and
    // longer repeats shrink to one.
    while (endsWithCi(p, ".qsvb.qsvb"))
        p.chop(5);
    while (endsWithCi(p, ".json.json"))
        p.chop(5);
    if (endsWithCi(p, ".qsvb") || endsWithCi(p, ".json"))
        return p;
    // Any other ending is kept and extended, so "a.txt" becomes "a.txt.qsvb".
    return p + QStringLiteral(".qsvb");
}

// exportToPath asks this after normalizing, and the answer alone decides between JSON text and a
// zip.
bool BlueprintFileCodecService::isJsonExportPath(const QString& path)
{
    return path.toLower().endsWith(QLatin1String(".json"));
}

BlueprintAssetList BlueprintFileCodecService::collectAssetsFromMetadata(const JsonObject& metadata)
{
    BlueprintAssetList out;
    const Json* assets = metadata.if_contains("assets");
    if (!assets || !assets->is_object())
        return out;
    for (const auto& kv : assets->get_object()) {
        const QString path = sanitizeAssetPath(keyText(kv.key()));
        if (path.isEmpty())
            continue;
        const Json& v = kv.value();
        QByteArray data;
        if (v.is_string()) {
            const QByteArray raw(v.get_string().data(), qsizetype(v.get_string().size()));
            // Decoding that aborts on errors tells Base64 from other text; a string that is not
            // Base64 is taken as the asset's bytes themselves.
            auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
            data = decoded ? *decoded : raw;
        } else if (const JsonArray* list = v.if_array()) {
            for (const Json& b : *list) {
                const auto n = b.is_number() ? blueprintJsonIntOrNull(b) : std::nullopt;
                // Each item gives one byte: a number keeps its low eight bits, so 300 becomes 44,
                // and an item that is no number becomes 0, which keeps the length and the later
                // positions.
                data.append(char(n.value_or(0) & 0xff));
            }
        } else {
            continue;
        }
        // Different keys can clean to the same path; the later one's data replaces the earlier.
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& a) { return a.first == path; });
        if (it != out.end())
            it->second = data;
        else
            out.push_back({path, data});
    }
    return out;
}

JsonObject BlueprintFileCodecService::buildExecutionConfig(const JsonObject& metadata)
{
    const JsonObject execution = asStringMap(metadata.if_contains("execution"));
    // Starts from the stored execution object, so fields not named below are carried over.
    JsonObject out = execution;
    // Takes the first value that is present and not null, even when its text is blank. If there is
    // none, the result is empty, and the field is still written.
    auto first = [&](std::initializer_list<const Json*> sources) {
        for (const Json* v : sources)
            if (v && !v->is_null())
                return blueprintTextForm(*v).trimmed();
        return QString();
    };
    out["accountKey"] = jsonText(first({metadata.if_contains("accountKey"), execution.if_contains("accountKey")}));
    out["marketType"] = jsonText(first({metadata.if_contains("marketType"), execution.if_contains("marketType")}));
    // Both names end up with one value, and the metadata wins over the execution object: metadata
    // mode "a" with execution contractMode "b" writes "a" to both.
    const QString mode = first({metadata.if_contains("contractMode"), metadata.if_contains("mode"),
                                execution.if_contains("contractMode"), execution.if_contains("mode")});
    out["contractMode"] = jsonText(mode);
    out["mode"] = jsonText(mode);
    out["interval"] = jsonText(first({metadata.if_contains("interval"), execution.if_contains("interval")}));
    return out;
}

// Turns the document's chosen parameters into full entries by joining them with the node catalog.
// An entry whose node, schema or parameter cannot be found is left out.
JsonArray BlueprintFileCodecService::buildExposedParameterSchema(const BlueprintDocument& document) const
{
    JsonArray out;
    const auto entries = projectCustomParameterMaps(document.metadata());
    if (entries.empty())
        return out;
    // Nodes by id, to avoid a search through them for each entry; of nodes sharing an id, the last
    // one stays.
    QHash<QString, const BlueprintNodeInstance*> nodes;
    for (const auto& n : document.nodes())
        nodes.insert(n.id(), &n);
    for (const JsonObject& entry : entries) {
        const QString nodeId = text(entry.if_contains("nodeId"));
        const QString paramKey = text(entry.if_contains("paramKey"));
        const BlueprintNodeInstance* node = nodes.value(nodeId);
        if (!node || paramKey.isEmpty())
            continue;
        const auto schema = m_catalog.schemaForNode(*node);
        const BlueprintParamSchema* param = schema ? schema->paramByKey(paramKey) : nullptr;
        if (!param)
            continue;
        // The schema's default gives way to the entry's own defaultValue, and that to its value;
        // nulls count as missing. The winner is then written under both "defaultValue" and
        // "value".
        Json value = param->defaultValue;
        if (const Json* v = entry.if_contains("value"); v && !v->is_null())
            value = *v;
        else if (const Json* d = entry.if_contains("defaultValue"); d && !d->is_null())
            value = *d;
        // A blank text falls back to the catalog's; any other is used as it stands, with its outer
        // spaces.
        auto textOr = [&](std::string_view key, const QString& fallback) {
            const QString t = text(entry.if_contains(key));
            return t.trimmed().isEmpty() ? fallback : t;
        };
        JsonArray options;
        for (const QString& o : param->options)
            options.push_back(jsonText(o));
        JsonObject e;
        e["id"] = jsonText(text(entry.if_contains("id")));
        e["nodeId"] = jsonText(node->id());
        e["nodeSchemaId"] = jsonText(schema->id);
        e["nodeName"] = jsonText(schema->name);
        e["paramKey"] = jsonText(param->key);
        e["label"] = jsonText(textOr("label", param->label));
        e["type"] = jsonText(blueprintName(param->type));
        e["defaultValue"] = value;
        e["value"] = value;
        e["description"] = jsonText(textOr("description", param->description));
        e["options"] = std::move(options);
        e["min"] = param->min;
        e["max"] = param->max;
        // Repeats the ids in nested form. projectCustomParameterMaps accepts them from either
        // place when the file is read again.
        JsonObject mapping;
        mapping["nodeId"] = jsonText(node->id());
        mapping["nodeSchemaId"] = jsonText(schema->id);
        mapping["nodeName"] = jsonText(schema->name);
        mapping["paramKey"] = jsonText(param->key);
        e["mapping"] = std::move(mapping);
        out.push_back(std::move(e));
    }
    return out;
}

// Builds the manifest without the asset list and signature, which encodePackage adds. The time is
// passed in, so equal input gives an equal manifest.
JsonObject BlueprintFileCodecService::buildManifest(const BlueprintDocument& document, const JsonArray& schema,
                                                    qint64 nowMs) const
{
    const JsonObject& meta = document.metadata();
    // The value keeps its JSON type; only a missing or null one is replaced by the fallback text.
    auto metaOr = [&](const char* key, const char* fallback) -> Json {
        const Json* v = meta.if_contains(key);
        return v && !v->is_null() ? *v : Json(fallback);
    };
    JsonObject m;
    m["name"] = jsonText(document.name());
    m["version"] = jsonText(document.version());
    m["updatedAtMs"] = std::int64_t(document.updatedAtMs());
    m["format"] = kFormat;
    m["schemaVersion"] = kSchemaVersion;
    m["container"] = "zip";
    m["visibility"] = jsonText(normalizeVisibility(text(meta.if_contains("visibility"))));
    m["packageType"] = "source";
    m["sourceAvailable"] = true;
    const Json* pm = meta.if_contains("protectedMessage");
    m["protectedMessage"] = pm && !pm->is_null() ? *pm : jsonText(defaultProtectedMessage());
    m["author"] = metaOr("author", "");
    m["description"] = metaOr("description", "");
    m["marketScope"] = metaOr("projectMarketScope", "all");
    m["runtimeMode"] = metaOr("runtimeMode", "paper");
    m["template"] = metaOr("template", "");
    m["execution"] = buildExecutionConfig(meta);
    m["parameterSchema"] = schema;
    m["exportedAtMs"] = std::int64_t(nowMs);
    return m;
}

namespace {

// The zip bytes zipBytes() writes through QuaZip for a package (deflate level 1, UTF-8 names,
// entry times of 1980-01-01, mode 0644, a data descriptor after each entry), written here with
// one deflate stream the thread keeps: a stream opened per entry takes its window's memory
// afresh, and the page faults on it cost more than the compression.
class PackageZipWriter
{
public:
    // A guess at the packed size to save regrowth; the string still grows when the guess is too
    // low.
    explicit PackageZipWriter(std::size_t expected) { m_out.reserve(expected / 4 + 4096); }

    bool add(const QByteArray& name, const char* data, std::size_t size)
    {
        z_stream* z = deflater();
        // The zip fields for size and name length have 32 and 16 bits, so larger values cannot be
        // written and the entry is refused. After a refusal the output may hold part of an entry,
        // so callers drop the whole package.
        if (!z || size > 0xffffffffu || name.size() > 0xffff)
            return false;
        // Kept as an offset and not a pointer, because appending the data below can move the
        // string's memory.
        const std::size_t offset = m_out.size();
        const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data), uInt(size)));
        m_out.append(30, '\0');  // the local header, filled in below
        m_out.append(name.constData(), std::size_t(name.size()));
        const std::size_t dataAt = m_out.size();
        // zlib's field is not const, but deflate only reads from it.
        z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z->avail_in = uInt(size);
        // All input without flushing, then the finish: the calls QuaZip makes.
        for (int flush : {Z_NO_FLUSH, Z_FINISH}) {
            // In the first pass the loop ends when the input is used up and output room is left,
            // which shows that nothing is waiting to be written; in the second it ends at
            // Z_STREAM_END.
            for (;;) {
                const std::size_t at = m_out.size();
                const std::size_t room = std::max<std::size_t>(deflateBound(z, uLong(z->avail_in)), 64 * 1024);
                m_out.resize(at + room);
                z->next_out = reinterpret_cast<Bytef*>(m_out.data() + at);
                z->avail_out = uInt(room);
                const int rc = deflate(z, flush);
                // Cuts the string to what deflate wrote: starting at 1000 with room 65536 and
                // 65000 left over, the size becomes 1536.
                m_out.resize(at + room - z->avail_out);
                // Z_BUF_ERROR is no failure here; it only says that no progress was possible in
                // this call.
                if (rc == Z_STREAM_ERROR)
                    return false;
                if (flush == Z_NO_FLUSH ? z->avail_in == 0 && z->avail_out > 0 : rc == Z_STREAM_END)
                    break;
            }
        }
        const std::size_t compressed = m_out.size() - dataAt;
        if (compressed > 0xffffffffu || m_out.size() > 0xffffffffu)
            return false;
        // Taken only now, after the data's last growth; the descriptor below is appended when this
        // pointer is no longer used.
        char* h = m_out.data() + offset;
        put32(h, 0x04034b50);
        put16(h + 4, 63);  // version needed, as QuaZip writes it with UTF-8 names
        put16(h + 6, kFlags);
        put16(h + 8, Z_DEFLATED);
        put16(h + 10, 0);     // 00:00
        // A DOS date holds years since 1980 from bit 9, the month from bit 5 and the day below: 0
        // + 32 + 1 = 0x21.
        put16(h + 12, 0x21);  // 1980-01-01
        put32(h + 14, crc);
        put32(h + 18, std::uint32_t(compressed));
        put32(h + 22, std::uint32_t(size));
        put16(h + 26, std::uint16_t(name.size()));
        put16(h + 28, 0);
        char descriptor[16];
        put32(descriptor, 0x08074b50);
        put32(descriptor + 4, crc);
        put32(descriptor + 8, std::uint32_t(compressed));
        put32(descriptor + 12, std::uint32_t(size));
        m_out.append(descriptor, sizeof descriptor);
        // zlib's guess at text or binary is the entry's internal attribute.
        m_entries.push_back({name, crc, std::uint32_t(compressed), std::uint32_t(size), std::uint32_t(offset),
                             std::uint16_t(z->data_type == Z_TEXT ? 1 : 0)});
        return true;
    }

    // Writes one directory record per entry, in the order of the add() calls, and then the end
    // record. Call it once, after the last entry: what add() appended later would stand behind the
    // end record.
    QByteArray finish()
    {
        const std::size_t directoryAt = m_out.size();
        for (const Entry& e : m_entries) {
            char h[46];
            put32(h, 0x02014b50);
            put16(h + 4, 0x031e);  // made by: Unix, 3.0
            put16(h + 6, 20);
            put16(h + 8, kFlags);
            put16(h + 10, Z_DEFLATED);
            put16(h + 12, 0);
            put16(h + 14, 0x21);
            put32(h + 16, e.crc);
            put32(h + 20, e.compressed);
            put32(h + 24, e.size);
            put16(h + 28, std::uint16_t(e.name.size()));
            // No extra field, no comment, and the first disk.
            put16(h + 30, 0);
            put16(h + 32, 0);
            put16(h + 34, 0);
            put16(h + 36, e.internal);
            put32(h + 38, 0100644u << 16);  // a regular file, rw-r--r--
            put32(h + 42, e.offset);
            m_out.append(h, sizeof h);
            m_out.append(e.name.constData(), std::size_t(e.name.size()));
        }
        const std::size_t directorySize = m_out.size() - directoryAt;
        // Offsets have 32 bits and the entry count 16 in this zip form. Beyond that the result is
        // empty, which exportToPath reports as a failed write.
        if (m_out.size() > 0xffffffffu || m_entries.size() > 0xffff)
            return {};
        char end[22];
        put32(end, 0x06054b50);
        put16(end + 4, 0);
        put16(end + 6, 0);
        put16(end + 8, std::uint16_t(m_entries.size()));
        put16(end + 10, std::uint16_t(m_entries.size()));
        put32(end + 12, std::uint32_t(directorySize));
        put32(end + 16, std::uint32_t(directoryAt));
        put16(end + 20, 0);
        m_out.append(end, sizeof end);
        return QByteArray(m_out.data(), qsizetype(m_out.size()));
    }

private:
    // Level 1 (bits 1 and 2), a data descriptor (bit 3), UTF-8 names (bit 11).
    static constexpr std::uint16_t kFlags = 0x080e;

    // What the directory needs to repeat about an entry once its data is written; offset is the
    // place of its local header from the start of the zip.
    struct Entry
    {
        QByteArray name;
        std::uint32_t crc;
        std::uint32_t compressed;
        std::uint32_t size;
        std::uint32_t offset;
        std::uint16_t internal;
    };

    // Zip numbers are little-endian. Writing byte by byte gives that on any processor: 0x04034b50
    // becomes 50 4b 03 04, the "PK" mark decodeZip looks for.
    static void put16(char* p, std::uint16_t v)
    {
        p[0] = char(v & 0xff);
        p[1] = char(v >> 8);
    }
    static void put32(char* p, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = char((v >> (8 * i)) & 0xff);
    }
    // The thread's raw deflate stream at level 1, reset for each entry.
    static z_stream* deflater()
    {
        // Ends the stream when the thread does, and only if it was ever set up.
        struct Stream
        {
            z_stream z{};
            bool ready = false;
            ~Stream()
            {
                if (ready)
                    deflateEnd(&z);
            }
        };
        thread_local Stream stream;
        if (!stream.ready) {
            // Negative window bits ask for raw deflate data without zlib's own header and
            // checksum, as zip entries need it.
            if (deflateInit2(&stream.z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return nullptr;
            // Set only after success, so a failed set-up is tried again at the next entry. Later
            // calls reset the stream, which keeps its memory and settings.
            stream.ready = true;
        } else if (deflateReset(&stream.z) != Z_OK) {
            return nullptr;
        }
        return &stream.z;
    }

    std::string m_out;
    std::vector<Entry> m_entries;
};

// Zip bytes of the given entries with fixed entry times, so equal input gives equal bytes.
QByteArray zipBytes(const std::vector<std::pair<QString, std::string_view>>& entries, const BlueprintAssetList& assets)
{
    ZipArchives* archives = zipArchives();
    if (!archives)
        return {};
    const std::unique_ptr<ZipWriter> zip = archives->create();
    bool ok = true;
    // After the first failure the remaining entries are skipped, but the archive is still
    // finished, and its bytes are then dropped for an empty result.
    for (const auto& [name, text] : entries)
        ok = ok && zip->add(name, text.data(), qint64(text.size()));
    for (const auto& [path, data] : assets)
        ok = ok && zip->add(QStringLiteral("assets/") + BlueprintFileCodecService::sanitizeAssetPath(path),
                            data.constData(), data.size());
    const QByteArray out = zip->finish();
    return ok ? out : QByteArray();
}

} // namespace

QByteArray BlueprintFileCodecService::encodeZipBytes(const BlueprintAssetList& assets, const JsonObject* blueprint,
                                                     const JsonObject* preview, const JsonObject& manifest,
                                                     const JsonObject* runtimeBundle)
{
    std::vector<std::string> texts;
    std::vector<std::pair<QString, std::string_view>> entries;
    // The entries hold views into these strings. Room for all four documents keeps the vector from
    // reallocating, which could move the characters of a short string and leave its view dangling.
    texts.reserve(4);
    const std::pair<QString, const JsonObject*> documents[] = {{QStringLiteral("manifest.json"), &manifest},
                                                               {QStringLiteral("blueprint.json"), blueprint},
                                                               {QStringLiteral("blueprint.preview.json"), preview},
                                                               {QStringLiteral("runtime.bundle.json"), runtimeBundle}};
    for (const auto& [name, doc] : documents) {
        if (!doc)
            continue;
        texts.push_back(writeJson(*doc, 2));
        entries.emplace_back(name, texts.back());
    }
    return zipBytes(entries, assets);
}

// Builds the manifest, signs the content and then writes either form from the same data. An empty
// result means that the zip could not be written.
QByteArray BlueprintFileCodecService::encodePackage(const BlueprintDocument& document, bool json, qint64 nowMs) const
{
    const TrimBuffersOnExit trim;
    const BlueprintAssetList assets = collectAssetsFromMetadata(document.metadata());
    JsonObject manifest = buildManifest(document, buildExposedParameterSchema(document), nowMs);
    JsonObject meta = document.metadata();
    eraseKey(meta, "permissions");
    JsonArray paths;
    for (const auto& [path, data] : assets)
        paths.push_back(jsonText(path));
    // The asset list and the signing time must be in place before the digest is taken, because it
    // covers the whole manifest except the signature. Any later change to another field would make
    // verification fail.
    manifest["assets"] = std::move(paths);
    manifest["signedAtMs"] = std::int64_t(nowMs);
    // The document's texts are written straight from the model, without a tree between.
    SignedContent content;
    {
        // Feeds the same pieces in the same order as digestOf does for a package with a blueprint
        // and neither preview nor runtime bundle; verifySignature relies on that.
        std::string& text = scratchText();
        appendUnsignedManifest(text, manifest);
        content.add(text);
        content.add("blueprint.json");
        text.clear();
        document.appendSortedJsonText(text, meta, sortedMembers);
        content.add(text);
        content.addAssets(assets);
    }
    JsonObject signature;
    signature["algorithm"] = "sha256";
    signature["value"] = jsonText(content.hex());
    manifest["signature"] = std::move(signature);
    if (!json) {
        // The manifest has a string of its own because the blueprint takes the thread's scratch
        // text next, and both must be alive for the zip.
        const std::string manifestText = writeJson(manifest, 2);
        std::string& blueprintText = scratchText();
        // Writes the same document and metadata that were signed; key order and indentation may
        // differ, since the reader computes the canonical text again.
        document.appendJsonText(blueprintText, meta, 2);
        PackageZipWriter zip(manifestText.size() + blueprintText.size());
        bool ok = zip.add(QByteArrayLiteral("manifest.json"), manifestText.data(), manifestText.size())
                  && zip.add(QByteArrayLiteral("blueprint.json"), blueprintText.data(), blueprintText.size());
        for (const auto& [path, data] : assets)
            ok = ok && zip.add((QStringLiteral("assets/") + sanitizeAssetPath(path)).toUtf8(), data.constData(),
                               std::size_t(data.size()));
        return ok ? zip.finish() : QByteArray();
    }
    boost::json::monotonic_resource arena;  // the document tree lives only while writing
    JsonObject blueprint = document.toJson(&arena);
    // Puts in the metadata without permissions, so the written blueprint agrees with the signed
    // text.
    blueprint["metadata"] = std::move(meta);
    JsonObject payload;
    payload["manifest"] = std::move(manifest);
    payload["blueprint"] = std::move(blueprint);
    if (!assets.empty()) {
        JsonObject encoded;
        for (const auto& [path, data] : assets)
            encoded[keyOf(path.toUtf8())] = data.toBase64().toStdString();
        payload["assets"] = std::move(encoded);
    }
    return writeJsonBytes(payload, 2);
}

BlueprintExportResult BlueprintFileCodecService::exportToPath(const BlueprintDocument& document, const QString& path,
                                                              std::optional<qint64> nowMs) const
{
    // The result carries this path, which can differ from the one given when an extension was
    // added or shortened.
    const QString target = normalizeExportPath(path);
    // A caller can fix the time, which makes the manifest's time stamps and with them the
    // signature repeatable.
    const qint64 now = nowMs ? *nowMs : QDateTime::currentMSecsSinceEpoch();
    const QByteArray bytes = encodePackage(document, isJsonExportPath(target), now);
    if (bytes.isEmpty())
        return {target, QStringLiteral("zip write failed")};
    // An export that fails leaves any earlier file at the path as it was.
    if (const DurableWriteResult written = writeFileDurably(target, bytes); !written.ok)
        return {target, written.error};
    return {target, {}};
}

// A coroutine: the service, the dialogs and the error target must live until the task has
// finished. A cancelled dialog gives nullopt with the error text untouched, while a failure sets
// it when a target was given.
QCoro::Task<std::optional<BlueprintFileImportResult>> BlueprintFileCodecService::importFile(BlueprintFileDialogs& dialogs,
                                                                                            QString* error) const
{
    const QString label = QStringLiteral("Morvi Direzi Blueprint");
    QStringList extensions;
    extensions << QStringLiteral("qsvb") << QStringLiteral("json");
    const auto path = co_await dialogs.openFile(label, extensions);
    if (!path)
        co_return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        co_return std::nullopt;
    }
    // Asks for the size before reading, so an oversized file is not loaded into memory at all;
    // decodeDocumentBytes tests the bytes it receives again.
    if (file.size() > m_limits.maxFileBytes) {
        if (error)
            *error = kTooLarge;
        co_return std::nullopt;
    }
    auto decoded = decodeDocumentBytes(file.readAll());
    if (!decoded.ok()) {
        if (error)
            *error = decoded.error;
        co_return std::nullopt;
    }
    co_return BlueprintFileImportResult{std::move(*decoded.document), *path};
}

QCoro::Task<std::optional<BlueprintExportResult>> BlueprintFileCodecService::exportToFile(BlueprintFileDialogs& dialogs,
                                                                                          const BlueprintDocument& document) const
{
    const BlueprintDocument doc = document;  // the caller's value may go away while the dialog is open
    const auto path = co_await dialogs.saveFile(suggestedFileName(doc.name()));
    // nullopt means that the dialog was cancelled; a failed write comes back as a result with its
    // error filled in.
    if (!path)
        co_return std::nullopt;
    co_return exportToPath(doc, *path);
}

} // namespace morvi
