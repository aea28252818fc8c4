/*
 * Keeps the blueprint workspace in step with the marketplace's files on disk and carries document
 * changes into stored trade mounts. The workspace, mount store and live runtime are looked up
 * afresh by the calls that need them, so the object itself holds just a folder path. Installed
 * files are decoded and swapped into the workspace, where the other methods find documents by id.
 * A mount is rebuilt against the document that has its blueprint id and is then written back to
 * the store. Previews take a separate path and enter the workspace under an id built for them.
 */
#include "blueprint_app/marketplace/market_workspace.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_app/services/live_runtime/blueprint_live_runtime_manager.h"
#include "blueprint_core/models/version.h"
#include "blueprint_core/services/file_codec.h"
#include "common/i18n/translation.h"
#include "common/services/database/data_folder.h"
#include "blueprint_app/marketplace/market_extension.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

bool isInstalledMarketFile(const QString& path)
{
    // The ending alone decides, in any letter case: "Trend.BLUEPRINT" passes and
    // "trend.blueprint.json" does not.
    return path.toLower().endsWith(QLatin1String(".blueprint"));
}

QString metaText(const BlueprintDocument& d, std::string_view key)
{
    const Json* v = d.metadata().if_contains(key);
    // A missing key and a text of blanks both come back empty, so callers need one isEmpty() test
    // for the two.
    return v ? MarketJson::textOf(*v).trimmed() : QString();
}

// The mount with its document's name, version and hash; values stay only for the document's current parameters,
// and a new parameter takes the document's value.
BlueprintTradeMount reconciledMount(const BlueprintTradeMount& mount, const BlueprintDocument& document)
{
    JsonObject values;
    const Json* list = document.metadata().if_contains("customParameters");
    // The choice depends on presence alone: a "customParameters" that is there but empty, or not
    // an array, still keeps "parameterSchema" from being read, and the mount then ends with no
    // parameter values.
    if (!list)
        list = document.metadata().if_contains("parameterSchema");
    if (list && list->is_array())
        for (const Json& item : list->get_array()) {
            const JsonObject entry = MarketJson::normalizeMap(item);
            const Json* mappingValue = entry.if_contains("mapping");
            const JsonObject mapping = mappingValue ? MarketJson::normalizeMap(*mappingValue) : JsonObject();
            // Each id is looked up first on the entry and then in its mapping, independently of
            // the other, so nodeId may come from one place and paramKey from the other.
            QString nodeId = MarketJson::pickString(entry, {"nodeId"});
            if (nodeId.isEmpty())
                nodeId = MarketJson::pickString(mapping, {"nodeId"});
            QString paramKey = MarketJson::pickString(entry, {"paramKey"});
            if (paramKey.isEmpty())
                paramKey = MarketJson::pickString(mapping, {"paramKey"});
            if (nodeId.isEmpty() || paramKey.isEmpty())
                continue;
            // Node "n1" with parameter "period" gives "n1::period". The mount's stored values are
            // looked up by this same form, so changing it would make each stored setting fall back
            // to the document's value.
            const std::string key = toStd(nodeId + QStringLiteral("::") + paramKey);
            // With {"n1::period": 20, "n2::old": 5} stored and a document listing period (value
            // 14) and size (value 3) on n1, the result is {"n1::period": 20, "n1::size": 3}. The
            // stored 20 wins and "n2::old" disappears because no entry names it. An entry with
            // neither a stored nor a document value adds no key.
            if (const Json* stored = mount.parameterValues().if_contains(key))
                values[key] = *stored;
            else if (const Json* v = MarketJson::pickAny(entry, {"value", "defaultValue"}))
                values[key] = *v;
        }
    BlueprintTradeMount::Changes c;
    c.blueprintName = MarketWorkspace::blueprintDisplayName(document);
    c.blueprintVersion = document.version();
    // The hash covers the document as encoded here, not the bytes of the file it was read from, so
    // it is comparable only with hashes made from the same encoding.
    c.blueprintHash = QString::fromLatin1(QCryptographicHash::hash(document.encodeBytes(), QCryptographicHash::Sha1).toHex());
    c.parameterValues = std::move(values);
    c.updatedAtMs = Clock::instance().epochMs();
    // Whatever is not set in the changes, such as status, symbol, account and risk settings,
    // carries over from the mount.
    return mount.copyWith(std::move(c));
}

} // namespace

MarketWorkspace::MarketWorkspace(QString blueprintFolder)
    : m_blueprintFolder(std::move(blueprintFolder))
{
}

QString MarketWorkspace::blueprintFolder() const
{
    // An override is returned as given and is not created here; the default goes through the data
    // folder helper.
    return m_blueprintFolder.isEmpty() ? DataFolder::ensureDataSubdirectory(QStringLiteral("blueprint")) : m_blueprintFolder;
}

QString MarketWorkspace::marketFolder() const
{
    // With an override of "/tmp/bp" the result is "/tmp/bp/market", made on demand together with
    // its missing parents.
    if (!m_blueprintFolder.isEmpty()) {
        const QString folder = QDir(m_blueprintFolder).filePath(QStringLiteral("market"));
        QDir().mkpath(folder);
        return folder;
    }
    return DataFolder::ensureDataSubdirectory(QStringLiteral("blueprint/market"));
}

QCoro::Task<void> MarketWorkspace::refreshBlueprintWorkspaceFromDisk()
{
    auto* workspace = tryFind<BlueprintWorkspaceService>();
    if (!workspace)
        co_return;
    // The one-time load of the whole workspace comes first: it replaces what the workspace holds.
    if (m_blueprintFolder.isEmpty())
        if (auto* loader = tryFind<BlueprintWorkspaceLoader>())
            loader->ensureLoaded();
    const QString folder = QDir(marketFolder()).absolutePath();
    // A directory that is already set is kept. This has to come before the
    // isPathInsideMarketDirectory() checks below.
    if (!workspace->marketDirectory())
        workspace->setMarketDirectory(folder);
    const BlueprintFileCodecService codec;
    // Decoding finishes before the workspace is changed, and one bad file is skipped without
    // stopping the scan.
    std::vector<std::pair<BlueprintDocument, QString>> found;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : entries) {
        if (!isInstalledMarketFile(info.fileName()))
            continue;
        QFile f(info.absoluteFilePath());
        // The size is tested before opening, so an oversized file is never read into memory.
        if (f.size() > BlueprintFileCodecService::kMaxFileBytes || !f.open(QIODevice::ReadOnly))
            continue;
        const BlueprintDecodeResult decoded = codec.decodeDocumentBytes(f.readAll());
        if (!decoded.ok()) {
            qDebug().noquote() << "[MarketWorkspace] skipped" << info.fileName() << decoded.error;
            continue;
        }
        found.emplace_back(*decoded.document, info.absoluteFilePath());
    }
    // The installed files replace what the workspace held of them; a document of the user's keeps its place.
    QSet<QString> previous;
    // Both tests are needed: files of other forms in the market folder and ".blueprint" files
    // elsewhere must stay. The set is built from recorded paths rather than from the scan, so a
    // document whose file is gone or no longer decodes also leaves the workspace.
    for (const BlueprintDocument& d : workspace->documents)
        if (const auto path = workspace->filePathFor(d.id()); path && isInstalledMarketFile(*path)
                                                                 && workspace->isPathInsideMarketDirectory(*path))
            previous.insert(d.id());
    workspace->removeDocumentsWhere([&](const BlueprintDocument& d) { return previous.contains(d.id()); }, false);
    for (const QString& id : previous)
        workspace->removeFilePath(id);
    // Collected after the removal; earlier, the old copy of an installed document would block its
    // own replacement.
    QSet<QString> taken;
    for (const BlueprintDocument& d : workspace->documents)
        taken.insert(d.id());
    for (auto& [doc, path] : found) {
        if (taken.contains(doc.id()))
            continue;  // an id the workspace already has (the user's own) is never shadowed
        // Recording the id also settles duplicates among the files: the scan is sorted by name, so
        // the first file with an id is kept and later ones are passed over.
        taken.insert(doc.id());
        // The path is recorded before the document is added, so the document is not in the
        // workspace without its path.
        workspace->setFilePath(doc.id(), path, false);
        workspace->addDocument(doc, false);
    }
    // The explicit notification waits until documents and paths match again.
    workspace->notifyChanged();
    co_return;
}

std::vector<BlueprintDocument> MarketWorkspace::blueprints() const
{
    auto* workspace = tryFind<BlueprintWorkspaceService>();
    // The list is returned by value, so a caller can go through it while the workspace changes.
    return workspace ? workspace->documents.items() : std::vector<BlueprintDocument>{};
}

std::vector<BlueprintDocument> MarketWorkspace::marketBlueprints() const
{
    auto* workspace = tryFind<BlueprintWorkspaceService>();
    return workspace ? workspace->marketBlueprints() : std::vector<BlueprintDocument>{};
}

bool MarketWorkspace::isMarketBlueprint(const QString& id) const
{
    auto* workspace = tryFind<BlueprintWorkspaceService>();
    return workspace && workspace->isMarketBlueprint(id);
}

QCoro::Task<bool> MarketWorkspace::deleteBlueprintAndFiles(QString id)
{
    auto* workspace = tryFind<BlueprintWorkspaceService>();
    if (!workspace)
        co_return false;
    const auto path = workspace->filePathFor(id);
    // Only files inside the market folder are ever removed here.
    if (!path || !workspace->isPathInsideMarketDirectory(QFileInfo(*path).absoluteFilePath()))
        co_return false;
    // A file that is already gone counts as deleted, so its entry can still be cleared. The file
    // goes first: if removing it fails, the workspace is left alone, whereas dropping the entry
    // first would let the next refresh bring the document back.
    if (QFileInfo::exists(*path) && !QFile::remove(*path)) {
        qDebug().noquote() << "[MarketWorkspace] could not delete" << QFileInfo(*path).fileName();
        co_return false;
    }
    workspace->removeDocumentsWhere([&](const BlueprintDocument& d) { return d.id() == id; });
    workspace->removeFilePath(id);
    co_return true;
}

QString MarketWorkspace::blueprintDisplayName(const BlueprintDocument& document)
{
    // The metadata's display name wins over the document's own name; a name of blanks counts as
    // none and moves on to the translated fallback.
    if (const QString n = metaText(document, "displayName"); !n.isEmpty())
        return n;
    if (const QString n = document.name().trimmed(); !n.isEmpty())
        return n;
    return lookUpText(QStringLiteral("untitled_blueprint_name"));
}

QCoro::Task<std::vector<BlueprintTradeMount>> MarketWorkspace::loadMounts()
{
    auto* store = tryFind<BlueprintTradeMountService>();
    if (!store)
        co_return {};
    co_await store->load();
    co_return store->mounts.items();
}

bool MarketWorkspace::isMountRunning(const BlueprintTradeMount& mount) const
{
    // The mount passed in is a copy and its status may be out of date, so a stored "running" is
    // believed at once, while any other status is checked against the runtime.
    if (mount.status() == BlueprintTradeMountStatus::running)
        return true;
    ServiceRegistry& registry = ServiceRegistry::instance();
    if (!registry.isRegistered<BlueprintLiveRuntimeManager>())
        return false;
    auto* runtime = tryFind<BlueprintLiveRuntimeManager>();
    if (!runtime)
        return false;
    if (runtime->isRunning(mount.id()))
        return true;
    // A snapshot that reports running is enough even when isRunning() said no.
    const auto snapshot = runtime->snapshot(mount.id());
    return snapshot && snapshot->status == BlueprintTradeMountStatus::running;
}

QCoro::Task<void> MarketWorkspace::deleteTradeMount(QString mountId)
{
    // The stop is awaited before the record is removed, so a run does not go on without its stored
    // mount. With no runtime registered the record is still removed.
    if (ServiceRegistry::instance().isRegistered<BlueprintLiveRuntimeManager>())
        if (auto* runtime = tryFind<BlueprintLiveRuntimeManager>(); runtime && runtime->isRunning(mountId))
            co_await runtime->stopMount(mountId, false, true);
    if (auto* store = tryFind<BlueprintTradeMountService>())
        co_await store->remove(mountId);
}

QCoro::Task<void> MarketWorkspace::upgradeTradeMountBlueprintVersion(QString mountId)
{
    auto* store = tryFind<BlueprintTradeMountService>();
    if (!store)
        co_return;
    const auto mount = co_await store->findById(mountId);
    if (!mount)
        co_return;
    std::optional<BlueprintDocument> document;
    const std::vector<BlueprintDocument> documents = blueprints();
    for (const BlueprintDocument& d : documents)
        if (d.id() == mount->blueprintId())
            document = d;
    // Just the status and reason are updated on this path; the mount keeps its last known name,
    // hash and parameters.
    if (!document) {
        const QString reason = lookUpText(QStringLiteral("blueprint_trade_mount_blueprint_missing"));
        co_await store->updateStatus(mountId, BlueprintTradeMountStatus::error, reason);
        co_return;
    }
    BlueprintTradeMount next = reconciledMount(*mount, *document);
    co_await store->upsert(next);
}

BlueprintDocument MarketWorkspace::upsertMarketPreviewBlueprint(const QString& displayName, const QString& pid,
                                                                const QString& marketVersion,
                                                                const BlueprintDocument& preview)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]+"));
    // The extension's pid comes first, so previewing the same extension again gives the same id
    // and replaces the earlier copy. A run of other characters becomes one underscore: "a//b"
    // gives "market_preview_a_b".
    QString key = MarketJson::firstNotEmpty({pid, preview.id()});
    key.replace(unsafe, QStringLiteral("_"));
    QString id = QStringLiteral("market_preview_") + key;
    auto* workspace = tryFind<BlueprintWorkspaceService>();
    // A document that holds this id without the preview flag is not ours to replace. The time
    // suffix gives the copy a different id, so the removal below passes that document by.
    if (workspace)
        for (const BlueprintDocument& d : workspace->documents)
            if (d.id() == id && !MarketJson::toBool(d.metadata().if_contains("marketPreview"))) {
                id += u'_' + QString::number(Clock::instance().epochMs());
                break;
            }
    JsonObject m = preview.metadata();
    m["displayName"] = toStd(MarketJson::firstNotEmpty({displayName, blueprintDisplayName(preview)}));
    m["runtimeMode"] = "backtest";
    // The check above reads this flag on the next call; without it an earlier copy would be taken
    // for a foreign document and previews would pile up.
    m["marketPreview"] = true;
    m["marketPreviewSourceBlueprintId"] = toStd(preview.id());
    m["marketExtendPid"] = toStd(pid);
    m["marketVersion"] = toStd(MarketJson::firstNotEmpty({marketVersion, preview.version()}));
    m["marketPreviewLoadedAt"] = toStd(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    // The metadata keeps any non-empty market version as given, but the document takes it only
    // when it is a valid version: "beta" is stored in "marketVersion" while the copy keeps the
    // preview's own version.
    const QString version = BlueprintSemVer::isValid(marketVersion) ? BlueprintSemVer::normalize(marketVersion)
                                                                    : preview.version();
    BlueprintDocument copy = preview.copyWith({.id = id, .metadata = m, .version = version});
    if (workspace) {
        // An earlier copy goes first so that the id stays unique. Without a workspace the copy is
        // still built and returned.
        workspace->removeDocumentsWhere([&](const BlueprintDocument& d) { return d.id() == id; }, false);
        workspace->addDocument(copy);
    }
    return copy;
}

} // namespace morvi
