/*
 * Manages blueprint documents from file to tab: scans the data folder, decodes and mends files,
 * keeps the results in the workspace service, writes changes back, and handles import, export and
 * market previews. Changes go through replaceDocument, which swaps the document in memory and
 * starts a background write; a manual save also updates the file a blueprint was imported from.
 * Dirty marks, file paths and runtime slots are keyed by blueprint id and have to follow the
 * document list. Many coroutines here hold a weak pointer to m_alive and test it after a wait,
 * before touching members.
 */
#include "blueprint_app/editor/blueprint_documents.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <random>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "blueprint_core/models/version.h"
#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/database/bundled_template_sync.h"
#include "common/services/database/data_folder.h"
#include "global/async_completer.h"
#include "global/service_registry.h"

namespace morvi {

using blueprint_editor::jstr;
using blueprint_editor::lit;

// Uses the workspace service from the registry when there is one, otherwise creates a private one,
// so m_workspace is set from here on. m_fileCodec is built from m_catalog, so the class must
// declare m_catalog first: members are initialized in declaration order, whatever this list says.
BlueprintDocuments::BlueprintDocuments(BlueprintController& editor, BlueprintRunSession& runSession,
                                       BlueprintGraphEditor& graph, QString storageFolderOverride)
    : m_editor(editor)
    , m_run(runSession)
    , m_graph(graph)
    , m_storageOverride(std::move(storageFolderOverride))
    , m_catalog(BlueprintNodeCatalog::instance())
    , m_fileCodec(m_catalog)
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    if (registry.isRegistered<BlueprintWorkspaceService>() || registry.isPrepared<BlueprintWorkspaceService>())
        m_workspace = registry.tryFind<BlueprintWorkspaceService>();
    if (!m_workspace) {
        m_ownWorkspace = std::make_unique<BlueprintWorkspaceService>();
        m_workspace = m_ownWorkspace.get();
    }
}

// Coroutines may still be suspended when this object goes away. They hold weak pointers to
// m_alive, which expire once the member is destroyed, and that expiry is what they test.
BlueprintDocuments::~BlueprintDocuments()
{
    *m_alive = false;
}

namespace {

constexpr qint64 kMaxWorkspaceFileBytes = 64LL * 1024 * 1024;

// The text from its first "{" to the bracket that closes it, or nothing when the text is cut short.
std::optional<QByteArray> extractLeadingJsonObject(const QByteArray& text)
{
    // Leading white space is allowed, but the first other character must be the opening brace.
    qsizetype start = 0;
    while (start < text.size() && QChar::isSpace(uchar(text[start])))
        ++start;
    if (start >= text.size() || text[start] != '{')
        return std::nullopt;
    // Brackets inside strings must not count. For {"a":"}"}xyz the brace in quotes is skipped and
    // the result is {"a":"}"}.
    bool inString = false;
    bool escape = false;
    int depth = 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is passed over, so an escaped quote doesn't end the
            // string and a doubled backslash doesn't escape what follows it.
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']') {
            // The opening brace has already raised depth to 1, so a closing bracket met at depth 1
            // ends the object. The two bracket kinds aren't matched against each other; the
            // caller's parse decides whether the text is valid.
            if (depth == 1)
                return text.mid(start, i - start + 1);
            --depth;
        }
    }
    return std::nullopt;
}

// Parses the whole text first. Only when that fails does it try the leading object alone, which
// recovers a file with extra bytes after a complete object. Valid JSON that isn't an object, such
// as an array, is refused without the second try.
std::optional<JsonObject> decodeBlueprintWorkspaceJsonMap(const QByteArray& text)
{
    if (auto parsed = parseJson(text)) {
        if (parsed->is_object())
            return parsed->get_object();
        return std::nullopt;
    }
    const auto prefix = extractLeadingJsonObject(text);
    if (!prefix)
        return std::nullopt;
    auto parsed = parseJson(*prefix);
    if (parsed && parsed->is_object())
        return parsed->get_object();
    return std::nullopt;
}

// A missing file gives 0, so it ranks as older than files with a later date when duplicates are
// compared.
qint64 modifiedMs(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0;
}

// Splits on both kinds of slash, whatever the platform, and drops empty parts.
QString fileNameFromPath(const QString& path)
{
    const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]+")), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

// Cuts at the last dot, so "a.b.json" gives "a.b". A name whose only dot comes first, such as
// ".json", is kept whole.
QString fileBaseName(const QString& path)
{
    const QString name = fileNameFromPath(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= 0 ? name : name.left(dot);
}

// Hidden names are refused even with a matching suffix; the suffix is compared without case.
bool hasTemplateSuffix(const QString& name)
{
    const QString lower = name.toLower();
    return !name.isEmpty() && !name.startsWith(u'.') && (lower.endsWith(lit(".qsvb")) || lower.endsWith(lit(".json")));
}

// Makes the path absolute and removes "." and ".." parts, so that two spellings of one path
// compare equal as text.
QString clean(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

// ---- folders ------------------------------------------------------------------------------------------------

QString BlueprintDocuments::storageFolder()
{
    // With an override, the whole folder tree lives under it and the shared data folder isn't
    // used. A folder that can't be created throws, which initializeBlueprintWorkspace turns into a
    // retry.
    if (!m_storageOverride.isEmpty()) {
        const QString folder = QDir::cleanPath(m_storageOverride);
        if (!QDir().mkpath(folder))
            throw std::runtime_error(("cannot create folder " + folder).toStdString());
        // Called for its side effects: it creates the template folder and registers it with the
        // workspace service.
        templateFolder();
        QDir().mkpath(folder + lit("/market"));
        // m_storageFolder serves as a marker that the folder was already reported, so the log line
        // appears once although this method runs often.
        if (!m_storageFolder) {
            m_storageFolder = folder;
            m_editor.appendLogKey(lit("INFO"), lit("blueprint_workspace_dir_ready_log"), {{lit("path"), folder}});
        }
        m_workspace->setMarketDirectory(folder + lit("/market"));
        return folder;
    }
    const QString folder = QDir::cleanPath(DataFolder::ensureDataSubdirectory(lit("blueprint")));
    templateFolder();
    marketFolder();
    if (!m_storageFolder) {
        m_storageFolder = folder;
        m_editor.appendLogKey(lit("INFO"), lit("blueprint_workspace_dir_ready_log"), {{lit("path"), folder}});
    }
    return folder;
}

// Repeats the registration with the workspace service on each call, so the service holds the
// current folder whichever caller comes first.
QString BlueprintDocuments::templateFolder()
{
    if (!m_storageOverride.isEmpty()) {
        const QString folder = QDir::cleanPath(m_storageOverride + lit("/template"));
        QDir().mkpath(folder);
        m_workspace->setTemplateDirectory(folder);
        return folder;
    }
    const QString folder = QDir::cleanPath(DataFolder::ensureDataSubdirectory(lit("blueprint/template")));
    m_workspace->setTemplateDirectory(folder);
    return folder;
}

// Like templateFolder, creates the folder if needed and tells the workspace service where it is.
QString BlueprintDocuments::marketFolder()
{
    const QString folder = !m_storageOverride.isEmpty()
                               ? QDir::cleanPath(m_storageOverride + lit("/market"))
                               : QDir::cleanPath(DataFolder::ensureDataSubdirectory(lit("blueprint/market")));
    QDir().mkpath(folder);
    m_workspace->setMarketDirectory(folder);
    return folder;
}

bool BlueprintDocuments::isPathInside(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString p = clean(path);
    const QString f = clean(folder);
    // The slash is added before the prefix test so that "/data/blueprint2" doesn't count as inside
    // "/data/blueprint". The folder itself counts as inside.
    return p == f || p.startsWith(f.endsWith(u'/') ? f : f + u'/');
}

bool BlueprintDocuments::isPathInsideMarketDirectory(const QString& path) const
{
    if (m_workspace->marketDirectory() && isPathInside(path, *m_workspace->marketDirectory()))
        return true;
    // Besides the registered folder, a path with "blueprint" directly followed by "market" counts
    // too. This gives an answer even before a market folder has been registered.
    const QStringList parts = clean(path).split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        if (parts[i] == lit("blueprint") && parts[i + 1] == lit("market"))
            return true;
    return false;
}

// ---- reading --------------------------------------------------------------------------------------------------

std::vector<QString> BlueprintDocuments::listBlueprintWorkspaceFiles()
{
    const QString storage = storageFolder();
    const QString market = marketFolder();
    std::vector<std::pair<qint64, QString>> files;
    // Each folder is listed one level deep. The market folder therefore needs its own pass, and
    // template files in their subfolder don't appear among the workspace files.
    for (const QString& folder : {storage, market}) {
        const QDir dir(folder);
        if (!dir.exists())
            continue;
        // Devices, pipes and links to them are listed too; the read refuses them.
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
            if (info.fileName().toLower().endsWith(lit(".blueprint")) && !info.isDir())
                files.emplace_back(info.lastModified().toMSecsSinceEpoch(), QDir::cleanPath(info.absoluteFilePath()));
    }
    // Newest first; equal times by path, so the order does not depend on the listing.
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<QString> out;
    out.reserve(files.size());
    for (auto& f : files)
        out.push_back(std::move(f.second));
    return out;
}

BlueprintDocument BlueprintDocuments::sanitizeDocument(BlueprintDocument document) const
{
    // Positions are held finite and within range, and repeated node or connection ids are dropped, before any
    // grid, layout or membership loop meets them. The common case, nothing to mend, copies nothing.
    {
        // The finite test is needed beside the limit: comparing NaN with the limit is false, so
        // NaN would pass the second test alone.
        auto bad = [](double v) { return !std::isfinite(v) || std::abs(v) > BlueprintController::kCoordinateLimit; };
        QSet<QString> ids;
        ids.reserve(qsizetype(document.nodes().size()));
        bool clean = true;
        for (const BlueprintNodeInstance& n : document.nodes()) {
            if (n.id().trimmed().isEmpty() || bad(n.position().dx) || bad(n.position().dy)) {
                clean = false;
                break;
            }
            // QSet::insert doesn't say whether the value was new, so a repeat shows as an
            // unchanged size.
            const qsizetype before = ids.size();
            ids.insert(n.id());
            if (ids.size() == before) {
                clean = false;
                break;
            }
        }
        // Connections are checked only after the nodes pass, since an early break leaves ids
        // incomplete and valid end points would look missing.
        if (clean) {
            QSet<QString> connectionIds;
            connectionIds.reserve(qsizetype(document.connections().size()));
            for (const BlueprintConnection& c : document.connections()) {
                const qsizetype before = connectionIds.size();
                connectionIds.insert(c.id());
                if (connectionIds.size() == before || !ids.contains(c.fromNodeId()) || !ids.contains(c.toNodeId())) {
                    clean = false;
                    break;
                }
            }
        }
        if (clean)
            return document;
    }
    bool changed = false;
    BlueprintNodeList nodes;
    nodes.reserve(document.nodes().size());
    QSet<QString> nodeIds;
    // The first node with a given id wins and later ones are dropped, as are nodes with a blank
    // id. Order is otherwise kept.
    for (const BlueprintNodeInstance& n : document.nodes()) {
        if (n.id().trimmed().isEmpty() || nodeIds.contains(n.id())) {
            changed = true;
            continue;
        }
        nodeIds.insert(n.id());
        BlueprintOffset p = n.position();
        // A non-finite coordinate becomes 0, while a finite one beyond the limit is moved to the
        // limit on its own side.
        auto hold = [](double v) { return std::isfinite(v) ? std::clamp(v, -BlueprintController::kCoordinateLimit, BlueprintController::kCoordinateLimit) : 0.0; };
        const BlueprintOffset held{hold(p.dx), hold(p.dy)};
        // NaN differs from the 0 that replaces it, so a mended node isn't taken for an unchanged
        // one here.
        if (held == p) {
            nodes.push_back(n);
            continue;
        }
        changed = true;
        BlueprintNodeInstance::Changes c;
        c.position = held;
        nodes.push_back(n.copyWith(c));
    }
    BlueprintConnectionList connections;
    QSet<QString> connectionIds;
    // Runs after the node pass because it needs the final set of kept ids. A connection goes if
    // its id repeats or if either end has no kept node.
    for (const BlueprintConnection& c : document.connections()) {
        if (connectionIds.contains(c.id()) || !nodeIds.contains(c.fromNodeId()) || !nodeIds.contains(c.toNodeId())) {
            changed = true;
            continue;
        }
        connectionIds.insert(c.id());
        connections.push_back(c);
    }
    if (!changed)
        return document;
    BlueprintDocument::Changes c;
    c.nodes = std::move(nodes);
    c.connections = std::move(connections);
    return document.copyWith(std::move(c));
}

// Returns nothing on an unreadable, oversized or undecodable file, and catches exceptions, so one
// bad file doesn't end a folder scan. What it returns has normalized metadata and has been through
// sanitizeDocument.
std::optional<BlueprintDocument> BlueprintDocuments::loadBlueprintDocument(const QString& path) const
{
    try {
        const std::optional<QByteArray> bytes = readRegularWorkspaceFile(path, kMaxWorkspaceFileBytes);
        if (!bytes)
            return std::nullopt;
        const auto map = decodeBlueprintWorkspaceJsonMap(*bytes);
        if (!map)
            return std::nullopt;
        BlueprintDocument document;
        // The document may be wrapped in a "blueprint" object or be the top-level object itself.
        const Json* wrapped = map->if_contains("blueprint");
        if (wrapped && wrapped->is_object())
            document = BlueprintDocument::fromJson(wrapped->get_object());
        else
            document = BlueprintDocument::fromJson(*map);
        BlueprintDocument::Changes c;
        c.metadata = m_editor.normalizeMetadata(document.metadata());
        return sanitizeDocument(document.copyWith(std::move(c)));
    } catch (const std::exception& e) {
        qDebug().noquote() << "[BlueprintEditor] read failed" << path << e.what();
        return std::nullopt;
    }
}

// A document counts as coming from the market if one of these keys holds text that isn't blank.
// The several spellings are equal in rank, as one hit is enough.
bool BlueprintDocuments::hasMarketExtensionMetadata(const BlueprintDocument& document)
{
    static const char* keys[] = {"marketExtendId", "market_extend_id", "extendId", "extend_id", "marketExtendPid",
                                 "market_extend_pid", "extendPid", "extend_pid", "pid"};
    for (const char* k : keys) {
        const auto it = document.metadata().find(k);
        if (it != document.metadata().end() && !blueprintTextForm(it->value()).trimmed().isEmpty())
            return true;
    }
    return false;
}

// Decides which of two files with the same id stays. A file outside the market folder beats one
// inside it. If both are on the same side, a document with market ids beats one without, and after
// that the newer file wins. Equal times keep the file already chosen.
bool BlueprintDocuments::shouldPreferDuplicate(const BlueprintDocument& candidate, const QString& candidatePath,
                                                const BlueprintDocument& kept, const QString& keptPath) const
{
    const bool candidateInMarket = isPathInsideMarketDirectory(candidatePath);
    const bool keptInMarket = !keptPath.isEmpty() && isPathInsideMarketDirectory(keptPath);
    if (candidateInMarket != keptInMarket)
        return !candidateInMarket;
    const bool candidateMarket = candidateInMarket || hasMarketExtensionMetadata(candidate);
    const bool keptMarket = keptInMarket || hasMarketExtensionMetadata(kept);
    if (candidateMarket != keptMarket)
        return candidateMarket;
    if (keptPath.isEmpty())
        return true;
    return modifiedMs(candidatePath) > modifiedMs(keptPath);
}

void BlueprintDocuments::deleteWorkspaceFile(const QString& path)
{
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

// Returns one document per id, in the order of the files given. This is more than a read: files
// with a blank id and the losers among duplicates are deleted from disk.
std::vector<BlueprintDocuments::DiskDocument> BlueprintDocuments::readDiskDocuments(const std::vector<QString>& files)
{
    std::vector<DiskDocument> out;
    QHash<QString, std::size_t> byId;
    for (const QString& path : files) {
        // An unreadable file is passed over and stays on disk.
        auto document = loadBlueprintDocument(path);
        if (!document)
            continue;
        const QString id = document->id().trimmed();
        if (id.isEmpty()) {
            deleteWorkspaceFile(path);
            continue;
        }
        // The trimmed id is applied in memory only; the file keeps its old text until the document
        // is next written.
        if (id != document->id()) {
            BlueprintDocument::Changes c;
            c.id = id;
            document = document->copyWith(std::move(c));
        }
        const auto it = byId.constFind(id);
        // byId maps an id to an index in out rather than to a pointer, because push_back may move
        // the elements.
        if (it == byId.constEnd()) {
            byId.insert(id, out.size());
            out.push_back({std::move(*document), path});
            continue;
        }
        DiskDocument& kept = out[*it];
        // The loser's file is removed at once, so the next scan meets a single file for this id.
        // When the newcomer wins it takes the kept slot, and the index in byId stays valid.
        if (shouldPreferDuplicate(*document, path, kept.document, kept.path)) {
            deleteWorkspaceFile(kept.path);
            kept = {std::move(*document), path};
        } else {
            deleteWorkspaceFile(path);
        }
    }
    return out;
}

// Reads the template folder into the templates list. A file that can't be read or decoded is
// logged and skipped, and an error during the scan still publishes the templates gathered up to
// that point.
void BlueprintDocuments::loadBlueprintTemplatesFromDisk()
{
    struct Entry
    {
        BlueprintTemplate templ;
        QString fileName;
        qint64 modifiedMs = 0;
    };
    QHash<QString, Entry> byId;
    try {
        const QDir dir(templateFolder());
        QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        // Sorted by plain string comparison, so which of two equally old files is met first
        // doesn't rest on the directory listing.
        std::sort(files.begin(), files.end(),
                  [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
        for (const QFileInfo& info : files) {
            if (!hasTemplateSuffix(info.fileName()))
                continue;
            QString why;
            const std::optional<QByteArray> bytes =
                readRegularWorkspaceFile(info.absoluteFilePath(), BlueprintFileCodecService::kMaxFileBytes, &why);
            if (!bytes) {
                qDebug().noquote() << "load blueprint template failed: " + info.absoluteFilePath() + ", " + why;
                continue;
            }
            const BlueprintDecodeResult decoded = m_fileCodec.decodeDocumentBytes(*bytes);
            if (!decoded.ok()) {
                qDebug().noquote() << "load blueprint template failed: " + info.absoluteFilePath() + ", " + decoded.error; 
                continue;
            }
            const BlueprintDocument& document = *decoded.document;
            const QString base = fileBaseName(info.fileName());
            BlueprintTemplate templ;
            const auto tid = document.metadata().find("template");
            const QString metaId = tid == document.metadata().end() ? QString() : blueprintTextForm(tid->value()).trimmed();
            // The id comes from the metadata key "template" when it holds text, otherwise from the
            // file name without its suffix.
            templ.id = !metaId.isEmpty() ? metaId : (base.trimmed().isEmpty() ? base : base.trimmed());
            templ.name = document.name().trimmed().isEmpty() ? base : document.name().trimmed();
            const auto desc = document.metadata().find("description");
            templ.description = desc == document.metadata().end() ? QString() : blueprintTextForm(desc->value()).trimmed();
            const JsonObject json = document.toJson();
            // The closure keeps its own JSON copy and decodes it afresh on each call, so
            // blueprints made from one template share nothing. It may outlive this object, so it
            // uses m_editor only while m_alive exists, and skips the normalizing otherwise.
            templ.build = [json, this, alive = std::weak_ptr<bool>(m_alive)] {
                const qint64 now = Clock::instance().epochMs();
                BlueprintDocument fresh = BlueprintDocument::fromJson(json, now);
                BlueprintDocument::Changes c;
                c.id = lit("bp_") + QString::number(now);
                c.updatedAtMs = now;
                if (!alive.expired())
                    c.metadata = m_editor.normalizeMetadata(fresh.metadata());
                return fresh.copyWith(std::move(c));
            };
            const qint64 time = info.lastModified().toMSecsSinceEpoch();
            const auto existing = byId.constFind(templ.id);
            // For a repeated template id the newer file wins. On equal times the earlier file name
            // stays.
            if (existing != byId.constEnd() && existing->modifiedMs >= time)
                continue;
            const QString key = templ.id;
            byId.insert(key, Entry{std::move(templ), info.fileName(), time});
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "scan blueprint template directory failed: " << e.what();
    }
    std::vector<Entry> entries;
    for (auto& e : byId)
        entries.push_back(e);
    // Iterating a QHash gives no fixed order, so the list is sorted by file name before it is
    // published.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.fileName < b.fileName; });
    std::vector<BlueprintTemplate> list;
    for (auto& e : entries)
        list.push_back(std::move(e.templ));
    templates.assignAll(std::move(list));
}

// Drops what refers to blueprints that are no longer present: dirty marks, import sources and open
// tabs. If the active blueprint is gone, the last remaining tab becomes active, or none when no
// tab is left. The workspace list must already be replaced when this runs.
void BlueprintDocuments::settleTabsAfterLoad(const QSet<QString>& present)
{
    QSet<QString> dirty;
    for (const QString& id : std::as_const(m_dirtyIds))
        if (present.contains(id))
            dirty.insert(id);
    m_dirtyIds = dirty;
    for (auto it = m_importedSourcePaths.begin(); it != m_importedSourcePaths.end();)
        it = present.contains(it.key()) ? std::next(it) : m_importedSourcePaths.erase(it);
    dirtyRevision.set(dirtyRevision.value() + 1);
    m_editor.state.openedBlueprintIds.removeWhere([&](const QString& id) { return !present.contains(id); });
    const auto active = m_editor.state.activeBlueprintId.value();
    if (active && !present.contains(*active)) {
        const auto& tabs = m_editor.state.openedBlueprintIds.items();
        activateBlueprint(tabs.empty() ? std::nullopt : std::optional<QString>(tabs.back()));
    }
}

// Performs one full load: folders, templates, documents, then tabs. A failure is caught, logged
// and handed to the retry timer, so awaiting this doesn't throw for standard exceptions. Callers
// go through ensureBlueprintWorkspaceLoaded, which prevents two loads at once.
QCoro::Task<void> BlueprintDocuments::initializeBlueprintWorkspace()
{
    ++m_workspaceLoadAttempts;
    try {
        storageFolder();
        const QString templatesDir = templateFolder();
        // Bundled templates are copied only into the regular data folder, not into an override.
        // The sync runs before the templates are read so that new ones show up in this load; its
        // failure is only logged.
        if (m_storageOverride.isEmpty())
            if (const auto error = BundledBlueprintTemplates::syncInto(templatesDir))
                qDebug().noquote() << "sync bundled blueprint templates failed: " << *error;
        loadBlueprintTemplatesFromDisk();
        const std::vector<DiskDocument> disk = readDiskDocuments(listBlueprintWorkspaceFiles());
        std::vector<BlueprintDocument> documents;
        QHash<QString, QString> paths;
        QSet<QString> present;
        // A full load resets the runtime state of the blueprints.
        // refreshBlueprintWorkspaceFromDisk differs here: it keeps the slots of blueprints that
        // are still present.
        m_run.runtimeStateSlots().clear();
        for (const DiskDocument& d : disk) {
            documents.push_back(d.document);
            paths.insert(d.document.id(), d.path);
            present.insert(d.document.id());
            m_run.runtimeStateSlots().insert(d.document.id(), {});
        }
        m_run.keepBacktestDebugFramesOf(present);
        for (const BlueprintDocument& d : documents)
            qDebug().noquote() << "[BlueprintEditor][workspace] loaded id=" + d.id()
                                      + " nodes=" + QString::number(d.nodes().size())
                                      + " connections=" + QString::number(d.connections().size());
        // The new list is in place before the tabs are settled, because settling may activate a
        // blueprint and that should meet the new documents.
        m_workspace->replaceAll(std::move(documents), std::move(paths));
        documentRevision.set(documentRevision.value() + 1);
        settleTabsAfterLoad(present);
        // Set only after the steps above went through, so a load that throws midway doesn't mark
        // the workspace as ready.
        m_workspaceInitialized = true;
        m_workspaceInitRetryCount = 0;
        m_workspaceInitRetryTimer.cancel();
        m_editor.update(lit("canvas"));
        m_editor.update(lit("my_blueprint"));
        m_editor.update(lit("property"));
    } catch (const std::exception& e) {
        m_editor.appendLogKey(lit("WARN"), lit("blueprint_workspace_init_failed_log"), {{lit("error"), QString::fromUtf8(e.what())}});
        qDebug().noquote() << "init blueprint workspace failed: " << e.what();
        scheduleBlueprintWorkspaceInitRetry();
        m_editor.update(lit("canvas"));
        m_editor.update(lit("my_blueprint"));
        m_editor.update(lit("property"));
    }
    co_return;
}

// Lets one load run at a time. A caller that arrives during a load waits for it and returns, even
// with forceReload, instead of starting another.
QCoro::Task<void> BlueprintDocuments::ensureBlueprintWorkspaceLoaded(bool forceReload)
{
    if (m_workspaceInitialized && !forceReload)
        co_return;
    if (m_workspaceInit) {
        // The shared pointer is copied so that the completer survives the wait, although
        // m_workspaceInit is reset by the load that finishes.
        auto running = m_workspaceInit;
        co_await running->wait();
        co_return;
    }
    m_workspaceInitRetryTimer.cancel();
    auto completer = std::make_shared<AsyncCompleter>();
    m_workspaceInit = completer;
    std::weak_ptr<bool> alive = m_alive;
    co_await initializeBlueprintWorkspace();
    // The slot is emptied before complete() wakes the waiters, so one that asks for another load
    // doesn't find the finished one. The completer is a local copy and can be completed even when
    // this object is gone.
    if (!alive.expired() && m_workspaceInit == completer)
        m_workspaceInit.reset();
    completer->complete();
}

// Plans at most three further tries in a row: after 300, 1000 and 3000 ms for counts 0, 1 and 2. A
// count of 3 stops the series, and a successful load sets it back to 0. A failed forced reload of
// an already loaded workspace plans none.
void BlueprintDocuments::scheduleBlueprintWorkspaceInitRetry()
{
    if (m_workspaceInitialized || m_workspaceInitRetryTimer.isActive())
        return;
    const int n = m_workspaceInitRetryCount;
    if (n >= 3)
        return;
    m_workspaceInitRetryCount = n + 1;
    static constexpr qint64 delays[] = {300, 1000, 3000};
    m_workspaceInitRetryTimer = Clock::singleShot(delays[std::clamp(n, 0, 2)], &m_editor, [this] {
        // Cancelled before the reload so that a new failure finds the timer inactive and can plan
        // the next try.
        m_workspaceInitRetryTimer.cancel();
        (void)ensureBlueprintWorkspaceLoaded(true);
    });
}

// Rereads the files without losing unsaved work: for a dirty blueprint the copy in memory stays,
// for the others the disk wins. A second call during a refresh returns at once. A failure is only
// logged, with no retry.
QCoro::Task<void> BlueprintDocuments::refreshBlueprintWorkspaceFromDisk()
{
    if (m_isRefreshingWorkspace)
        co_return;
    m_isRefreshingWorkspace = true;
    std::weak_ptr<bool> alive = m_alive;
    try {
        if (m_workspaceInit) {
            auto running = m_workspaceInit;
            co_await running->wait();
            if (alive.expired())
                co_return;
        }
        // The disk is read once the writes in flight have landed, so it holds the newest documents.
        co_await m_writer.flush();
        if (alive.expired())
            co_return;
        const std::vector<DiskDocument> disk = readDiskDocuments(listBlueprintWorkspaceFiles());
        std::vector<BlueprintDocument> merged;
        QHash<QString, QString> paths;
        QSet<QString> present;
        for (const DiskDocument& d : disk) {
            const QString& id = d.document.id();
            // Only ids found on disk reach the merged list. A dirty document keeps its memory
            // version but still needs a file to be kept at all.
            const auto loaded = blueprintById(id);
            if (loaded && m_dirtyIds.contains(id))
                merged.push_back(*loaded);
            else
                merged.push_back(d.document);
            paths.insert(id, d.path);
            present.insert(id);
            // Existing slots are left alone so that runtime state survives the refresh. New ids
            // get an empty slot here, and the loop below removes slots whose blueprint is gone.
            if (!m_run.runtimeStateSlots().contains(id))
                m_run.runtimeStateSlots().insert(id, {});
        }
        for (auto it = m_run.runtimeStateSlots().begin(); it != m_run.runtimeStateSlots().end();)
            it = present.contains(it.key()) ? std::next(it) : m_run.runtimeStateSlots().erase(it);
        m_workspace->replaceAll(std::move(merged), std::move(paths));
        documentRevision.set(documentRevision.value() + 1);
        settleTabsAfterLoad(present);
        m_workspaceInitialized = true;
        m_workspaceInitRetryCount = 0;
        m_workspaceInitRetryTimer.cancel();
        m_editor.update(lit("canvas"));
        m_editor.update(lit("my_blueprint"));
        m_editor.update(lit("property"));
    } catch (const std::exception& e) {
        qDebug().noquote() << "refresh blueprint workspace failed: " << e.what();
    }
    // Reached after success and failure alike, since otherwise later refreshes would be turned
    // away. The early returns skip it only because the object no longer exists.
    if (!alive.expired())
        m_isRefreshingWorkspace = false;
}

const RxList<BlueprintDocument>& BlueprintDocuments::blueprints() const
{
    return m_workspace->documents;
}

// Returns a copy, so later changes to the workspace list don't reach the caller's document.
std::optional<BlueprintDocument> BlueprintDocuments::blueprintById(const QString& id) const
{
    for (const BlueprintDocument& d : m_workspace->documents)
        if (d.id() == id)
            return d;
    return std::nullopt;
}

// The metadata "displayName" comes first, then the document's own name, then the translated text
// for untitled. Blank values are passed over.
QString BlueprintDocuments::blueprintDisplayName(const BlueprintDocument& document) const
{
    const auto it = document.metadata().find("displayName");
    if (it != document.metadata().end()) {
        const QString name = blueprintTextForm(it->value()).trimmed();
        if (!name.isEmpty())
            return name;
    }
    if (!document.name().trimmed().isEmpty())
        return document.name().trimmed();
    return BlueprintController::text(lit("untitled_blueprint_name"));
}

std::vector<BlueprintDocument> BlueprintDocuments::marketBlueprints() const
{
    return m_workspace->marketBlueprints();
}

std::vector<BlueprintDocument> BlueprintDocuments::localBlueprints() const
{
    return m_workspace->localBlueprints();
}

bool BlueprintDocuments::isMarketBlueprint(const QString& id) const
{
    return m_workspace->isMarketBlueprint(id);
}

bool BlueprintDocuments::isLocalBlueprint(const QString& id) const
{
    return m_workspace->isLocalBlueprint(id);
}

// ---- replacement and dirty marks -------------------------------------------------------------------------------

std::optional<BlueprintDocument> BlueprintDocuments::activeBlueprint() const
{
    const auto& id = m_editor.state.activeBlueprintId.value();
    return id ? blueprintById(*id) : std::nullopt;
}

// The way a changed document enters the workspace: swaps it in by id, clears selections that no
// longer resolve, and starts a write in the background. An id that isn't loaded is ignored, though
// the run generation has already advanced by then.
void BlueprintDocuments::replaceDocument(const BlueprintDocument& incoming, bool markDirty)
{
    // Moved on before the swap, so the run session sees a new generation for a changed document.
    m_run.advanceGeneration();
    m_editor.clearCompileErrorConnectionPulse();
    const auto& docs = m_workspace->documents.items();
    const auto it = std::find_if(docs.begin(), docs.end(), [&](const BlueprintDocument& d) { return d.id() == incoming.id(); });
    if (it == docs.end())
        return;
    const std::size_t index = std::size_t(it - docs.begin());
    const BlueprintDocument document = sanitizeDocument(incoming);
    m_workspace->documents.update([&](std::vector<BlueprintDocument>& list) { list[index] = document; });
    documentRevision.set(documentRevision.value() + 1);
    // A canvas group may have gone with this change. It is looked up in the new document, and a
    // selection that finds nothing is cleared.
    if (const auto& group = m_editor.state.selectedCanvasGroupId.value(); group && !m_editor.canvasGroupById(*group, document))
        m_editor.state.selectedCanvasGroupId.set(std::nullopt);
    if (!m_editor.state.compositeScopeGroupIds.value().isEmpty()) {
        // Keeps the order of the scope ids and drops those whose group no longer exists.
        QStringList kept;
        for (const QString& id : m_editor.state.compositeScopeGroupIds.value())
            if (m_editor.canvasGroupById(id, document))
                kept << id;
        m_editor.state.compositeScopeGroupIds.set(kept);
    }
    if (markDirty)
        setBlueprintDirty(document.id(), true);
    // The lambda captures nothing and takes its values as parameters, because a coroutine's
    // parameters live in its frame, while captures would die with the temporary lambda. Nobody
    // awaits it.
    [](BlueprintDocuments* self, std::weak_ptr<bool> alive, BlueprintDocument doc, bool dirty) -> QCoro::Task<void> {
        const bool ok = co_await self->persistBlueprintDocument(doc);
        // With markDirty the mark was set before the write, and a successful write doesn't clear
        // it; saveBlueprintToDisk does. Without markDirty, a failed write sets the mark, so the
        // change still shows as unsaved.
        if (!ok && !dirty && !alive.expired())
            self->setBlueprintDirty(doc.id(), true);
    }(this, m_alive, document, markDirty);
}

// m_dirtyIds is a plain set, so dirtyRevision is raised to tell observers to look again. It rises
// even when the mark was already as asked.
void BlueprintDocuments::setBlueprintDirty(const QString& id, bool dirty)
{
    if (dirty)
        m_dirtyIds.insert(id);
    else
        m_dirtyIds.remove(id);
    dirtyRevision.set(dirtyRevision.value() + 1);
}

bool BlueprintDocuments::isBlueprintDirty(const QString& id) const
{
    return m_dirtyIds.contains(id);
}

// ---- writing ----------------------------------------------------------------------------------------------------

QString BlueprintDocuments::generateBlueprintWorkspaceFileName()
{
    const qint64 us = Clock::instance().epochUs();
    std::mt19937 rng(quint32(us ^ (us >> 32)) ^ Clock::instance().randomU32());
    // Gives six digits, 100000 to 999999. A name is the microsecond time, an underscore, this
    // number and the suffix, as in 1700000000000000_123456.blueprint.
    const int n = 100000 + int(rng() % 900000);
    return QString::number(us) + u'_' + QString::number(n) + lit(".blueprint");
}

QString BlueprintDocuments::resolveBlueprintWorkspaceFilePath(const QString& id, const QString& folder)
{
    // A recorded path is reused only if it lies in the wanted folder; otherwise a new name is made
    // there.
    if (const auto recorded = m_workspace->filePathFor(id); recorded && isPathInside(*recorded, folder))
        return *recorded;
    QString path;
    // Repeats until the name is free, so a new document doesn't take over an existing file.
    do
        path = QDir::cleanPath(folder + u'/' + generateBlueprintWorkspaceFileName());
    while (QFileInfo::exists(path));
    m_workspace->setFilePath(id, path, false);
    return path;
}

// Reads and decodes the workspace files one by one, so it is costly and callers try the recorded
// path first where that is enough. The results come newest first, as listBlueprintWorkspaceFiles
// sorts them.
QStringList BlueprintDocuments::findBlueprintWorkspaceFilesById(const QString& id)
{
    QStringList out;
    for (const QString& path : listBlueprintWorkspaceFiles())
        if (const auto d = loadBlueprintDocument(path); d && d->id() == id)
            out << path;
    return out;
}

// Chooses the file a document is written to and names the stale copies to delete afterwards. A
// recorded path inside the storage folder settles it without a search. Otherwise the files with
// this id are searched, and only if none fits is a new name made. It deletes nothing itself.
BlueprintDocuments::WriteTarget BlueprintDocuments::resolveWriteTarget(const BlueprintDocument& document,
                                                                          bool forceLocalDirectory)
{
    const QString storage = storageFolder();
    const auto recorded = m_workspace->filePathFor(document.id());
    // Without a forced local folder, a recorded path tells where the document belongs. Only when
    // there is none do the market ids in the metadata decide.
    const bool toMarket = forceLocalDirectory ? false
                          : recorded          ? isPathInsideMarketDirectory(*recorded)
                                              : hasMarketExtensionMetadata(document);
    // Must come before the next test: the template folder lies inside the storage folder, so a
    // template path would otherwise be accepted as a write target.
    if (recorded && isPathInside(*recorded, storage + lit("/template")))
        throw std::runtime_error("a template file is written only by the start-up sync");
    if (recorded && isPathInside(*recorded, storage))
        return {QDir::cleanPath(*recorded), {}};
    const QStringList files = findBlueprintWorkspaceFilesById(document.id());
    QStringList candidates;
    for (const QString& f : files) {
        const bool inMarket = isPathInsideMarketDirectory(f);
        if (forceLocalDirectory ? !inMarket : (toMarket ? inMarket : true))
            candidates << f;
    }
    if (!candidates.isEmpty()) {
        // The files are sorted newest first, so the newest fitting file becomes the target and the
        // others are reported as duplicates. With a forced local folder, copies in the market
        // folder aren't reported and so stay.
        const QString target = candidates.first();
        m_workspace->setFilePath(document.id(), target, false);
        QStringList duplicates;
        for (const QString& f : files)
            if (f != target && (!forceLocalDirectory || !isPathInsideMarketDirectory(f)))
                duplicates << f;
        return {target, duplicates};
    }
    const QString folder = toMarket ? marketFolder() : storage;
    // When a market document has copies only outside the market folder, a new market file is made
    // and those copies are listed for removal, which moves the document.
    return {resolveBlueprintWorkspaceFilePath(document.id(), folder), toMarket ? files : QStringList{}};
}

// Writes a document to its workspace file and reports success, logging failures instead of
// throwing standard exceptions. It doesn't touch the dirty mark; that is left to the callers.
QCoro::Task<bool> BlueprintDocuments::persistBlueprintDocument(BlueprintDocument document, bool forceLocalDirectory)
{
    std::weak_ptr<bool> alive = m_alive;
    QString error;
    try {
        // Read before the target is resolved, because resolving may record a new path, and the
        // comparison after the write needs the old one.
        const auto noted = m_workspace->filePathFor(document.id());
        const WriteTarget target = resolveWriteTarget(document, forceLocalDirectory);
        // Two-space JSON, encoded on the writer's thread from the immutable document; the nodes and connections
        // an edit left alone keep the text of the last write.
        std::shared_ptr<BlueprintEncodingMemo>& memo = m_encodingMemos[document.id()];
        if (!memo)
            memo = makeBlueprintEncodingMemo();
        // The producer owns a copy of the document and of the memo's shared pointer. Deleting the
        // blueprint during the write removes the map entry, but the memo lives on until the writer
        // is done.
        BlueprintWorkspaceFileWriter::Producer produce = [copy = document, memo](std::string& text) {
            copy.appendJsonText(text, copy.metadata(), 2, *memo);
        };
        const QString targetPath = target.path;
        auto writing = m_writer.write(targetPath, std::move(produce));
        const DurableWriteResult result = co_await std::move(writing);
        // Once the object is gone only the local result may be used; the written file still counts
        // as a success.
        if (alive.expired())
            co_return result.ok;
        if (!result.ok)
            throw std::runtime_error(result.error.toStdString());
        // Old copies are removed only after the new file was written. A failed write throws above,
        // so they remain.
        for (const QString& duplicate : target.duplicatePaths)
            deleteWorkspaceFile(duplicate);
        // A listener is told only when the file's place or the set of copies changed, not on an
        // ordinary save to the same path.
        if (!noted || *noted != target.path || !target.duplicatePaths.isEmpty())
            m_workspace->notifyChanged();
        m_editor.appendLogKey(lit("INFO"), lit("blueprint_synced_saved_log"), {{lit("path"), target.path}});
        co_return true;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (alive.expired())
        co_return false;
    m_editor.appendLogKey(lit("WARN"), lit("blueprint_persist_failed_log"), {{lit("name"), document.name()}, {lit("error"), error}});
    qDebug().noquote() << "persist blueprint failed: " << error;
    co_return false;
}

// Writes the document back to the file it was imported from. A blueprint without such a source has
// nothing to do and counts as a success.
QCoro::Task<bool> BlueprintDocuments::syncImportedBlueprintSourceFile(BlueprintDocument document)
{
    const QString source = m_importedSourcePaths.value(document.id()).trimmed();
    if (source.isEmpty())
        co_return true;
    const BlueprintExportResult result = m_fileCodec.exportToPath(document, source);
    if (!result.ok()) {
        m_editor.appendLogKey(lit("WARN"), lit("blueprint_persist_failed_log"),
                     {{lit("name"), document.name()}, {lit("error"), result.error}});
        qDebug().noquote() << "sync imported blueprint source failed: " << result.error;
        co_return false;
    }
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_synced_saved_log"), {{lit("path"), result.path}});
    co_return true;
}

// A manual save has two parts, the workspace file and then the imported source file. The dirty
// mark is cleared only if both succeed. If the second fails, the blueprint is marked dirty
// although its workspace file is already up to date.
QCoro::Task<bool> BlueprintDocuments::saveBlueprintToDisk(QString id)
{
    const auto document = blueprintById(id);
    if (!document)
        co_return false;
    std::weak_ptr<bool> alive = m_alive;
    const QString name = document->name();
    if (!co_await persistBlueprintDocument(*document)) {
        if (!alive.expired())
            m_editor.appendLogKey(lit("WARN"), lit("blueprint_manual_save_failed_log"), {{lit("name"), name}});
        co_return false;
    }
    if (alive.expired())
        co_return true;
    if (!co_await syncImportedBlueprintSourceFile(*document)) {
        setBlueprintDirty(id, true);
        m_editor.appendLogKey(lit("WARN"), lit("blueprint_manual_save_failed_log"), {{lit("name"), name}});
        co_return false;
    }
    setBlueprintDirty(id, false);
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_manual_save_log"), {{lit("name"), name}});
    co_return true;
}

QCoro::Task<bool> BlueprintDocuments::saveActiveBlueprintToDisk()
{
    const auto active = m_editor.state.activeBlueprintId.value();
    if (!active)
        co_return false;
    auto saving = saveBlueprintToDisk(*active);
    co_return co_await std::move(saving);
}

// Starts the deletion and doesn't wait for it. The part before the first suspension, which clears
// the lists and tabs, has run by the time this returns.
void BlueprintDocuments::deleteBlueprint(const QString& id)
{
    (void)deleteBlueprintAndFiles(id);
}

// Removes the blueprint from memory, tabs and caches first, then deletes its files. The order
// matters: once the document is gone from the list, replaceDocument ignores its id and starts no
// further write.
QCoro::Task<void> BlueprintDocuments::deleteBlueprintAndFiles(QString id)
{
    const auto& tabs = m_editor.state.openedBlueprintIds.items();
    const auto pos = std::find(tabs.begin(), tabs.end(), id);
    // The tab's position is noted before removal because it decides which neighbour is activated
    // afterwards.
    const std::optional<qsizetype> index = pos == tabs.end() ? std::nullopt : std::optional<qsizetype>(pos - tabs.begin());
    m_workspace->removeDocumentsWhere([&](const BlueprintDocument& d) { return d.id() == id; });
    m_run.runtimeStateSlots().remove(id);
    m_importedSourcePaths.remove(id);
    m_encodingMemos.remove(id);
    if (index)
        m_editor.state.openedBlueprintIds.removeAt(std::size_t(*index));
    if (m_editor.state.activeBlueprintId.value() == id) {
        // The tab that slides into the gap becomes active, or the last one if there is none to the
        // right. Closing B in A, B, C activates C; closing C activates B.
        const auto& rest = m_editor.state.openedBlueprintIds.items();
        if (rest.empty())
            activateBlueprint(std::nullopt);
        else
            activateBlueprint(rest[std::size_t(std::clamp<qsizetype>(index.value_or(0), 0, qsizetype(rest.size()) - 1))]);
    }
    try {
        const QString storage = storageFolder();
        QSet<QString> paths;
        // A recorded path outside the storage folder isn't added, so such a file stays on disk.
        if (const auto recorded = m_workspace->removeFilePath(id); recorded && isPathInside(*recorded, storage))
            paths.insert(clean(*recorded));
        // Copies under other file names are collected too, because a leftover would bring the
        // blueprint back at the next scan. The set and clean() merge different spellings of one
        // path.
        for (const QString& f : findBlueprintWorkspaceFilesById(id))
            paths.insert(clean(f));
        // The shipped templates stay: the start-up sync alone writes their folder.
        paths.removeIf([&](const QString& p) { return isPathInside(p, storage + lit("/template")); });
        // Waits for writes in flight; one that finished after the deletion would create the file
        // again.
        co_await m_writer.flush();
        for (const QString& p : std::as_const(paths))
            deleteWorkspaceFile(p);
    } catch (const std::exception&) {
    }
    setBlueprintDirty(id, false);
    m_editor.update(lit("canvas"));
    m_editor.update(lit("my_blueprint"));
    m_editor.update(lit("property"));
}

// Loads the newest readable file with this id and puts it in place of the document in memory,
// clearing the dirty mark. Unsaved changes in memory are therefore replaced. It returns nothing,
// and leaves memory alone, when no file qualifies.
QCoro::Task<std::optional<BlueprintDocument>> BlueprintDocuments::reloadBlueprintDocumentFromDisk(QString id)
{
    id = id.trimmed();
    if (id.isEmpty())
        co_return std::nullopt;
    const QString storage = storageFolder();
    QStringList candidates;
    // A recorded path may be out of date, so it has to lie in storage, exist and carry the right
    // suffix before it is tried.
    if (const auto recorded = m_workspace->filePathFor(id);
        recorded && isPathInside(*recorded, storage) && QFileInfo::exists(*recorded) && recorded->toLower().endsWith(lit(".blueprint")))
        candidates << *recorded;
    for (const QString& f : findBlueprintWorkspaceFilesById(id))
        if (!candidates.contains(f))
            candidates << f;
    // Newest first. The sort is stable, so on equal times the recorded path, added first, stays
    // ahead.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const QString& a, const QString& b) { return modifiedMs(a) > modifiedMs(b); });
    for (const QString& path : candidates) {
        const auto document = loadBlueprintDocument(path);
        // The recorded file may hold another blueprint by now, so the id is checked after
        // decoding.
        if (!document || document->id() != id)
            continue;
        // A loaded document is replaced in its slot, which keeps its position in the list; an
        // unknown one is added.
        if (blueprintById(id)) {
            m_workspace->documents.update([&](std::vector<BlueprintDocument>& list) {
                for (auto& d : list)
                    if (d.id() == id) {
                        d = *document;
                        break;
                    }
            });
        } else {
            m_workspace->addDocument(*document);
        }
        documentRevision.set(documentRevision.value() + 1);
        if (!m_run.runtimeStateSlots().contains(id))
            m_run.runtimeStateSlots().insert(id, {});
        m_workspace->setFilePath(id, path);
        setBlueprintDirty(id, false);
        m_editor.update(lit("canvas"));
        m_editor.update(lit("my_blueprint"));
        m_editor.update(lit("property"));
        co_return document;
    }
    co_return std::nullopt;
}

// A free id is kept. A taken one gets the time appended, as in bp_1_1700000000000, and a counter
// after that if needed. Only loaded documents are compared, not files on disk.
BlueprintDocument BlueprintDocuments::ensureUniqueBlueprintId(BlueprintDocument document) const
{
    if (!blueprintById(document.id()))
        return document;
    const qint64 now = Clock::instance().epochMs();
    QString id = document.id() + u'_' + QString::number(now);
    // Two made in one millisecond still get their own ids.
    for (int i = 1; blueprintById(id); ++i)
        id = document.id() + u'_' + QString::number(now) + u'_' + QString::number(i);
    BlueprintDocument::Changes c;
    c.id = id;
    c.updatedAtMs = now;
    return document.copyWith(std::move(c));
}

// Reads, checks and decodes the file, writes a local copy, and only then adds the document to the
// workspace and opens it. A failure at an earlier step leaves the document list and tabs
// unchanged. Errors end in one log entry and one alert.
QCoro::Task<bool> BlueprintDocuments::importBlueprintFromPath(QString path)
{
    std::weak_ptr<bool> alive = m_alive;
    QString error;
    try {
        if (!isRegularWorkspaceFile(path))
            throw std::runtime_error("not a regular file");
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        if (file.size() > BlueprintFileCodecService::kMaxFileBytes)
            throw std::runtime_error(BlueprintController::text(lit("blueprint_import_file_too_large")).toStdString());
        // The read is bounded as well, so a file that grows after the size check can't fill
        // memory.
        const BlueprintDecodeResult decoded = m_fileCodec.decodeDocumentBytes(file.read(BlueprintFileCodecService::kMaxFileBytes + 1));
        if (!decoded.ok())
            throw std::runtime_error(decoded.error.toStdString());
        BlueprintDocument document = *decoded.document;
        const qint64 now = Clock::instance().epochMs();
        BlueprintDocument::Changes c;
        // A blank id is replaced by one made from the time. Uniqueness is settled below, before
        // the write, because the id ties the document to its file.
        c.id = document.id().trimmed().isEmpty() ? lit("bp_") + QString::number(now) : document.id().trimmed();
        c.updatedAtMs = now;
        c.metadata = m_editor.normalizeMetadata(document.metadata());
        document = ensureUniqueBlueprintId(sanitizeDocument(document.copyWith(std::move(c))));
        if (!co_await persistBlueprintDocument(document, true))
            throw std::runtime_error("蓝图导入后保存到本地目录失败");
        if (alive.expired())
            co_return false;
        const QString source = path.trimmed();
        // Remembered under the final id, so that a later manual save also updates the file it was
        // imported from.
        if (source.isEmpty())
            m_importedSourcePaths.remove(document.id());
        else
            m_importedSourcePaths.insert(document.id(), source);
        m_workspace->addDocument(document);
        documentRevision.set(documentRevision.value() + 1);
        m_run.runtimeStateSlots().insert(document.id(), {});
        // The document was just written, so it starts without a dirty mark.
        setBlueprintDirty(document.id(), false);
        openBlueprintTab(document.id());
        m_editor.appendLogKey(lit("INFO"), lit("blueprint_import_success_log"), {{lit("name"), document.name()}});
        m_editor.showAlertSafely(BlueprintController::text(lit("blueprint_import_success")), int(BlueprintAlertType::success));
        co_return true;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (alive.expired())
        co_return false;
    m_editor.appendLogKey(lit("ERROR"), lit("blueprint_import_failed_log"), {{lit("error"), error}});
    m_editor.showAlertSafely(BlueprintController::text(lit("import_failed_with_error"), {{lit("error"), error}}), int(BlueprintAlertType::error));
    co_return false;
}

QCoro::Task<bool> BlueprintDocuments::importBlueprint()
{
    // Without UI hooks there is no file dialog, so nothing is imported. A dialog that returns no
    // path also ends here, without an alert.
    auto* hooks = m_editor.uiHooks();
    if (!hooks)
        co_return false;
    const QString typeLabel = QStringLiteral("Morvi Direzi Blueprint");
    const QStringList extensions{QStringLiteral("qsvb"), QStringLiteral("json")};
    const auto path = co_await hooks->fileDialogs().openFile(typeLabel, extensions);
    if (!path)
        co_return false;
    auto importing = importBlueprintFromPath(*path);
    co_return co_await std::move(importing);
}

// The blueprint has to be loaded and count as local; one that is only in the market list can't be
// exported.
bool BlueprintDocuments::canExportBlueprint(const QString& id) const
{
    return blueprintById(id) && m_workspace->isLocalBlueprint(id);
}

QCoro::Task<void> BlueprintDocuments::exportBlueprint(QString id)
{
    if (!canExportBlueprint(id))
        co_return;
    auto* hooks = m_editor.uiHooks();
    if (!hooks)
        co_return;
    // Copied before the dialog opens, so edits made while it is up don't change what is exported.
    const BlueprintDocument document = *blueprintById(id);
    const auto result = co_await m_fileCodec.exportToFile(hooks->fileDialogs(), document);
    // No result at all ends without a message; only a finished or failed export is reported.
    if (!result)
        co_return;
    if (result->ok()) {
        m_editor.appendLogKey(lit("INFO"), lit("blueprint_export_success_log"), {{lit("path"), result->path}});
        m_editor.showAlertSafely(BlueprintController::text(lit("blueprint_exported")), int(BlueprintAlertType::success));
    } else {
        m_editor.appendLogKey(lit("ERROR"), lit("blueprint_export_failed_log"), {{lit("error"), result->error}});
        m_editor.showAlertSafely(BlueprintController::text(lit("export_failed_with_error"), {{lit("error"), result->error}}), int(BlueprintAlertType::error));
    }
}

// Builds a blueprint from the template, or a blank one, and opens it before it has been written.
// If the write fails, it stays open and marked dirty, and the document is returned all the same.
QCoro::Task<std::optional<BlueprintDocument>> BlueprintDocuments::createBlueprint(QString name,
                                                                                   std::optional<BlueprintTemplate> templ)
{
    BlueprintDocument base = templ && templ->build ? templ->build() : BlueprintTemplateLibrary::buildBlank();
    const qint64 now = Clock::instance().epochMs();
    // The user's name goes into the metadata as the display name. The document's own name is
    // generated from the time below and isn't what the user typed.
    const QString displayName = name.trimmed().isEmpty() ? blueprintDisplayName(base) : name.trimmed();
    JsonObject metadata = base.metadata();
    metadata["displayName"] = jstr(displayName);
    BlueprintDocument::Changes c;
    c.name = lit("Blueprint_") + QString::number(now);
    c.updatedAtMs = now;
    c.metadata = m_editor.normalizeMetadata(metadata);
    BlueprintDocument document = ensureUniqueBlueprintId(sanitizeDocument(base.copyWith(std::move(c))));
    m_workspace->addDocument(document);
    documentRevision.set(documentRevision.value() + 1);
    m_run.runtimeStateSlots().insert(document.id(), {});
    // Marked dirty until the write is known to have succeeded.
    setBlueprintDirty(document.id(), true);
    openBlueprintTab(document.id());
    m_editor.appendLogKey(lit("INFO"), lit("blueprint_created_log"), {{lit("name"), displayName}});
    std::weak_ptr<bool> alive = m_alive;
    auto persisting = persistBlueprintDocument(document);
    const bool ok = co_await std::move(persisting);
    if (ok && !alive.expired()) {
        setBlueprintDirty(document.id(), false);
        m_editor.update(lit("canvas"));
        m_editor.update(lit("my_blueprint"));
        m_editor.update(lit("property"));
    }
    co_return document;
}

QCoro::Task<void> BlueprintDocuments::createBlueprintWithLoading(QString name, std::optional<BlueprintTemplate> templ,
                                                                std::optional<QString> message)
{
    // Turns away a second request while the first is running, so a double click makes one
    // blueprint.
    if (m_isCreatingBlueprint)
        co_return;
    m_isCreatingBlueprint = true;
    std::weak_ptr<bool> alive = m_alive;
    try {
        // Built outside the awaited expression: its temporaries must not live in the coroutine's frame.
        std::function<QCoro::Task<void>()> create = [this, name, templ]() -> QCoro::Task<void> {
            // The sleeps hand control back to the event loop before and after the creation, which
            // itself runs without a pause up to its write.
            co_await sleepFor(1);
            auto creation = createBlueprint(name, templ);
            co_await std::move(creation);
            co_await sleepFor(16);
        };
        auto loading = runWithBlueprintLoading(message ? *message : BlueprintController::text(lit("creating_blueprint")), std::move(create));
        co_await std::move(loading);
    } catch (...) {
        // The flag is cleared on failure too, or no further blueprint could be created; the
        // exception then goes on to the caller.
        if (!alive.expired())
            m_isCreatingBlueprint = false;
        throw;
    }
    if (!alive.expired())
        m_isCreatingBlueprint = false;
}

// Changes only the display name in the metadata; the id, the document's own name and the file
// stay. A blank or unchanged name is ignored.
void BlueprintDocuments::renameBlueprint(const QString& id, const QString& newName)
{
    const auto document = blueprintById(id);
    const QString name = newName.trimmed();
    if (!document || name.isEmpty() || name == blueprintDisplayName(*document))
        return;
    JsonObject metadata = document->metadata();
    metadata["displayName"] = jstr(name);
    BlueprintDocument::Changes c;
    c.metadata = m_editor.normalizeMetadata(metadata);
    c.updatedAtMs = Clock::instance().epochMs();
    // Passed without a dirty mark because the background write saves it. replaceDocument sets the
    // mark itself if that write fails.
    replaceDocument(document->copyWith(std::move(c)), false);
    m_editor.update(lit("my_blueprint"));
}

// Only the JSON boolean true counts; a text such as "true" or a number doesn't make a document a
// preview.
bool BlueprintDocuments::isMarketPreviewBlueprint(const BlueprintDocument& document)
{
    for (const char* key : {"marketPreview", "market_preview"})
        if (const Json* v = document.metadata().if_contains(key); v && v->is_bool() && v->get_bool())
            return true;
    return false;
}

// Turns text into an id part of letters, digits, dot, underscore and hyphen. Runs of other
// characters become one underscore, and those at the ends are cut, so "/a b//c/" gives "a_b_c". If
// nothing is left, the time in microseconds stands in, so the part isn't empty.
QString BlueprintDocuments::sanitizeMarketPreviewIdPart(const QString& text)
{
    QString out = text.trimmed();
    out.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]+")), QStringLiteral("_"));
    out.replace(QRegularExpression(QStringLiteral("_+")), QStringLiteral("_"));
    while (out.startsWith(u'_'))
        out.remove(0, 1);
    while (out.endsWith(u'_'))
        out.chop(1);
    return out.isEmpty() ? QString::number(Clock::instance().epochUs()) : out;
}

// The first key present decides, even if it is null or blank; later spellings aren't tried.
// Previews made here carry "marketExtendPid", the first of them.
QString BlueprintDocuments::marketPreviewPidForDocument(const BlueprintDocument& document)
{
    for (const char* key : {"marketExtendPid", "market_extend_pid", "extendPid", "extend_pid", "pid"})
        if (const Json* v = document.metadata().if_contains(key))
            return v->is_null() ? QString() : blueprintTextForm(*v).trimmed();
    return {};
}

// Puts a market document into the workspace as a preview under its own id and replaces earlier
// previews with the same pid. It starts no write, so the preview lives in memory only, and it
// opens no tab. The caller gets the preview, or the unchanged input if this object went away
// during the wait.
QCoro::Task<BlueprintDocument> BlueprintDocuments::upsertMarketPreviewBlueprint(QString name, QString pid, QString version,
                                                                                 BlueprintDocument document)
{
    std::weak_ptr<bool> alive = m_alive;
    // Waits for the first load, because a load that finished later would replace the document list
    // and drop the preview.
    co_await ensureBlueprintWorkspaceLoaded();
    if (alive.expired())
        co_return document;
    pid = pid.trimmed();
    const qint64 now = Clock::instance().epochMs();
    QString previewId = lit("market_preview_") + sanitizeMarketPreviewIdPart(pid.isEmpty() ? document.id() : pid);
    // A regular blueprint that happens to have this id isn't overwritten; the preview takes a
    // different one. An existing preview is reused as the place for the new one.
    if (const auto existing = blueprintById(previewId); existing && !isMarketPreviewBlueprint(*existing))
        previewId += u'_' + QString::number(now);
    const QString displayName = name.trimmed().isEmpty() ? blueprintDisplayName(document) : name.trimmed();
    const QString versionText = version.trimmed().isEmpty() ? document.version() : version.trimmed();
    JsonObject metadata = document.metadata();
    metadata["displayName"] = jstr(displayName);
    metadata["runtimeMode"] = "backtest";
    metadata["marketPreview"] = true;
    metadata["marketPreviewSourceBlueprintId"] = jstr(document.id());
    metadata["marketExtendPid"] = jstr(pid);
    metadata["marketVersion"] = jstr(versionText);
    metadata["marketPreviewLoadedAt"] = jstr(QDateTime::currentDateTime().toString(Qt::ISODate));
    BlueprintDocument::Changes c;
    c.id = previewId;
    c.metadata = m_editor.normalizeMetadata(metadata);
    // Text that isn't a valid version stays in "marketVersion" only, and the document keeps its
    // own version.
    c.version = BlueprintSemVer::isValid(versionText) ? BlueprintSemVer::normalize(versionText) : document.version();
    const BlueprintDocument preview = sanitizeDocument(document.copyWith(std::move(c)));
    // The ids are gathered first and removed afterwards, since removing during the loop would
    // change the list being walked. The same ids are then used to clear slots, frames, paths,
    // marks and tabs.
    QStringList removed;
    for (const BlueprintDocument& d : m_workspace->documents)
        if (isMarketPreviewBlueprint(d) && marketPreviewPidForDocument(d) == pid)
            removed << d.id();
    m_workspace->removeDocumentsWhere([&](const BlueprintDocument& d) { return removed.contains(d.id()); }, false);
    for (const QString& id : removed) {
        m_run.runtimeStateSlots().remove(id);
        m_run.clearBacktestDebugFrames(id);
        m_importedSourcePaths.remove(id);
        m_workspace->removeFilePath(id);
        m_dirtyIds.remove(id);
        m_editor.state.openedBlueprintIds.removeWhere([&](const QString& tab) { return tab == id; });
    }
    m_workspace->addDocument(preview, false);
    documentRevision.set(documentRevision.value() + 1);
    m_run.runtimeStateSlots().insert(preview.id(), {});
    setBlueprintDirty(preview.id(), false);
    // Sent after the list, slots and dirty marks are settled, so listeners see the finished state.
    m_workspace->notifyChanged();
    m_editor.update(lit("canvas"));
    m_editor.update(lit("my_blueprint"));
    m_editor.update(lit("property"));
    co_return preview;
}

// ---- tabs -------------------------------------------------------------------------------------------------------

std::vector<BlueprintDocument> BlueprintDocuments::openedBlueprints() const
{
    std::vector<BlueprintDocument> out;
    for (const QString& id : m_editor.state.openedBlueprintIds)
        if (auto d = blueprintById(id))
            out.push_back(std::move(*d));
    return out;
}

// Adds a tab if there is none and makes it active. An unknown id is ignored, so callers add the
// document to the workspace first.
void BlueprintDocuments::openBlueprintTab(const QString& id)
{
    if (!blueprintById(id))
        return;
    const auto& tabs = m_editor.state.openedBlueprintIds.items();
    if (std::find(tabs.begin(), tabs.end(), id) == tabs.end())
        m_editor.state.openedBlueprintIds.add(id);
    // Activation is skipped for the blueprint already active, because it would reset the viewport,
    // the undo history and the runtime session.
    if (m_editor.state.activeBlueprintId.value() != id)
        activateBlueprint(id);
    m_editor.update(lit("canvas"));
    m_editor.update(lit("my_blueprint"));
    m_editor.update(lit("property"));
}

// Switches the active blueprint, or to none, and resets what belonged to the previous one:
// viewport, history, runtime session, scope, selection and a connection being drawn. These hold
// ids from the old document, which mean nothing in the new one.
void BlueprintDocuments::activateBlueprint(const std::optional<QString>& id)
{
    // Emitted before the id changes, so receivers called directly can still act on the outgoing
    // blueprint.
    emit m_editor.activeBlueprintAboutToChange();
    m_editor.state.activeBlueprintId.set(id);
    m_editor.resetCanvasViewportForBlueprint(id);
    m_graph.clearHistory();
    m_run.resetRuntimeSession();
    m_editor.clearCompileErrorConnectionPulse();
    m_editor.state.compositeScopeGroupIds.set({});
    m_editor.state.selectedCanvasGroupId.set(std::nullopt);
    m_editor.state.selectedNodeId.set(std::nullopt);
    m_editor.state.selectedNodeIds.set({});
    m_editor.state.selectedConnectionId.set(std::nullopt);
    m_editor.state.pendingConnection.set(std::nullopt);
    m_editor.state.pendingConnectionPointer.set(std::nullopt);
}

// Runs an action under the loading mask and hides the mask on success and failure alike. The
// action is taken by value: a coroutine lambda reads its captures from the function object, which
// must live until the action has finished.
QCoro::Task<void> BlueprintDocuments::runWithBlueprintLoading(QString message, std::function<QCoro::Task<void>()> action)
{
    auto* hooks = m_editor.uiHooks();
    if (hooks)
        hooks->showLoadingMask(message);
    std::exception_ptr error;
    try {
        // Gives the event loop a turn before the action starts, so the mask can be drawn before
        // synchronous work holds up the thread.
        co_await sleepFor(16);
        co_await action();
    } catch (...) {
        // Kept and thrown again later, so that the mask is taken down before the caller sees the
        // error.
        error = std::current_exception();
    }
    // Asked for again because the hooks may have changed during the wait.
    if (auto* h = m_editor.uiHooks())
        h->hideLoadingMask();
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> BlueprintDocuments::openBlueprintTabWithLoading(QString id, std::optional<QString> message)
{
    std::function<QCoro::Task<void>()> open = [this, id]() -> QCoro::Task<void> {
        co_await sleepFor(1);
        openBlueprintTab(id);
        co_await sleepFor(16);
    };
    auto loading = runWithBlueprintLoading(message.value_or(BlueprintController::text(lit("opening_blueprint_progress"))), std::move(open));
    co_await std::move(loading);
}

QCoro::Task<void> BlueprintDocuments::selectBlueprintWithLoading(QString id)
{
    auto opening = openBlueprintTabWithLoading(id, BlueprintController::text(lit("opening_blueprint")));
    co_await std::move(opening);
}

// Tells whether a tab may close. A blueprint without unsaved changes needs no question, and
// without a UI to ask in, the answer is yes. It only asks: it neither saves nor clears the dirty
// mark.
QCoro::Task<bool> BlueprintDocuments::handleBlueprintCloseBeforeRemove(QString id)
{
    if (!isBlueprintDirty(id))
        co_return true;
    const auto document = blueprintById(id);
    const QString name = document && !document->name().trimmed().isEmpty() ? document->name()
                                                                           : BlueprintController::text(lit("untitled_blueprint_name"));
    auto* hooks = m_editor.uiHooks();
    if (!hooks || !hooks->hasNavigationContext())
        co_return true;
    const QString title = BlueprintController::text(lit("blueprint_unsaved"));
    const QList<QPair<QString, QString>> params{{lit("name"), name}};
    const QString message = BlueprintController::text(lit("blueprint_unsaved_changes_confirm_close"), params);
    co_return co_await hooks->confirm(title, message);
}

QCoro::Task<void> BlueprintDocuments::closeBlueprintTab(QString id)
{
    std::weak_ptr<bool> alive = m_alive;
    if (!co_await handleBlueprintCloseBeforeRemove(id) || alive.expired())
        co_return;
    // Looked up only after the question, because tabs may have been opened, closed or moved while
    // the dialog was up.
    const auto& tabs = m_editor.state.openedBlueprintIds.items();
    const auto pos = std::find(tabs.begin(), tabs.end(), id);
    if (pos == tabs.end())
        co_return;
    const std::size_t index = std::size_t(pos - tabs.begin());
    m_editor.state.openedBlueprintIds.removeAt(index);
    if (m_editor.state.activeBlueprintId.value() == id) {
        const auto& rest = m_editor.state.openedBlueprintIds.items();
        // As in the deletion, the right neighbour takes over, or the last tab when the rightmost
        // was closed.
        activateBlueprint(rest.empty() ? std::nullopt : std::optional<QString>(rest[std::min(index, rest.size() - 1)]));
    }
    m_editor.update(lit("canvas"));
    m_editor.update(lit("my_blueprint"));
    m_editor.update(lit("property"));
}

// Asks about the tabs one by one and closes them only if no answer is a refusal, so one "no"
// leaves them all open.
QCoro::Task<void> BlueprintDocuments::closeAllBlueprintTabs()
{
    // A copy, because the live list may change during the questions and would invalidate the loop.
    const std::vector<QString> ids = m_editor.state.openedBlueprintIds.items();
    if (ids.empty())
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    for (const QString& id : ids)
        if (!co_await handleBlueprintCloseBeforeRemove(id) || alive.expired())
            co_return;
    m_editor.state.openedBlueprintIds.clear();
    activateBlueprint(std::nullopt);
    m_editor.update(lit("canvas"));
    m_editor.update(lit("my_blueprint"));
    m_editor.update(lit("property"));
}

// Closes the tabs to the right of the given one after asking about each. An unknown id, or one
// that is already last, does nothing.
QCoro::Task<void> BlueprintDocuments::closeRightBlueprintTabs(QString id)
{
    const std::vector<QString> ids = m_editor.state.openedBlueprintIds.items();
    const auto pos = std::find(ids.begin(), ids.end(), id);
    if (pos == ids.end() || pos + 1 == ids.end())
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    for (auto it = pos + 1; it != ids.end(); ++it)
        if (!co_await handleBlueprintCloseBeforeRemove(*it) || alive.expired())
            co_return;
    // The list is read again after the questions, and the tab is given up on if it has gone in the
    // meantime.
    const auto& now = m_editor.state.openedBlueprintIds.items();
    const auto at = std::find(now.begin(), now.end(), id);
    if (at == now.end())
        co_return;
    // Keeps the tabs up to and including this one: in A, B, C, D with B given, A and B stay. If D
    // was active, B becomes active. Copied out first, since the list itself is about to be
    // replaced.
    std::vector<QString> kept(now.begin(), at + 1);
    const auto active = m_editor.state.activeBlueprintId.value();
    m_editor.state.openedBlueprintIds.assignAll(kept);
    if (active && std::find(kept.begin(), kept.end(), *active) == kept.end())
        activateBlueprint(id);
    m_editor.update(lit("canvas"));
    m_editor.update(lit("my_blueprint"));
    m_editor.update(lit("property"));
}

// Keeps only the given tab. As with the other group closes, the questions come first and a single
// refusal leaves the tabs as they were.
QCoro::Task<void> BlueprintDocuments::closeOtherBlueprintTabs(QString id)
{
    const std::vector<QString> ids = m_editor.state.openedBlueprintIds.items();
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    for (const QString& other : ids)
        if (other != id && (!co_await handleBlueprintCloseBeforeRemove(other) || alive.expired()))
            co_return;
    m_editor.state.openedBlueprintIds.assignAll({id});
    // Activated only if another tab was active, so the kept blueprint doesn't lose its undo
    // history and selection.
    if (m_editor.state.activeBlueprintId.value() != id)
        activateBlueprint(id);
    m_editor.update(lit("canvas"));
    m_editor.update(lit("my_blueprint"));
    m_editor.update(lit("property"));
}

} // namespace morvi
