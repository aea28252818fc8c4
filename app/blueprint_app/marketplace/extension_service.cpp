#include "blueprint_app/marketplace/extension_service.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroSignal>

#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_core/models/runtime_bundle.h"
#include "blueprint_core/models/version.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/node_catalog.h"
#include "common/services/account/auth_service.h"
#include "common/services/database/data_folder.h"
#include "common/services/database/durable_file.h"
#include "common/services/database_service.h"
#include "common/utils/zip_archive.h"
#include "global/service_registry.h"

namespace morvi {

using namespace MarketJson;

namespace {

const std::vector<std::string_view> kListKeys{"data", "list", "rows", "items", "records", "extensions", "extends"};
const std::vector<std::string_view> kCommentKeys{"data",       "list", "rows",     "items",       "records",
                                                 "extensions", "extends", "comments", "comment_list"};

// Nested payload searches stop here; answers deeper than this are not ours.
constexpr int kMaxPreviewDepth = 8;

HttpHeaders authHeaders()
{
    auto* auth = tryFind<AuthService>();
    if (!auth)
        return {};
    const QString token = auth->token().value().value_or(QString()).trimmed();
    if (token.isEmpty())
        return {};
    const QString bearer =
        token.startsWith(QLatin1String("bearer "), Qt::CaseInsensitive) ? token : QStringLiteral("Bearer ") + token;
    return {{QStringLiteral("Authorization"), bearer},
            {QStringLiteral("X-Auth-Token"), token},
            {QStringLiteral("access-token"), token},
            {QStringLiteral("token"), token}};
}

HttpRequestOptions requestOptions(HttpDataShape shape = HttpDataShape::any)
{
    HttpRequestOptions o;
    o.headers = authHeaders();
    o.shape = shape;
    return o;
}

qint64 envelopeCode(const Json& v)
{
    return toInt(&v);
}

bool isSuccessResponse(const HttpServiceResponse& r)
{
    if (r.statusCode < 200 || r.statusCode > 299)
        return false;
    const JsonObject data = normalizeMap(r.data.value_or(Json()));
    const Json* code = data.if_contains("code");
    return !code || envelopeCode(*code) == 0;
}

bool isSuccessPayload(const Json& payload)
{
    const JsonObject* m = payload.if_object();
    if (!m)
        return true;
    const Json* code = m->if_contains("code");
    return !code || envelopeCode(*code) == 0;
}

std::optional<JsonArray> findNestedList(const Json& value, const std::vector<std::string_view>& keys, int depth)
{
    if (depth > 3)
        return std::nullopt;
    if (const JsonArray* a = value.if_array())
        return *a;
    const JsonObject* m = value.if_object();
    if (!m)
        return std::nullopt;
    for (std::string_view key : keys) {
        const Json* v = m->if_contains(key);
        if (!v)
            continue;
        if (v->is_array())
            return v->get_array();
        if (auto found = findNestedList(*v, keys, depth + 1))
            return found;
    }
    for (const auto& kv : *m)
        if (auto found = findNestedList(kv.value(), keys, depth + 1))
            return found;
    return std::nullopt;
}

JsonObject mergeExtensionDownloadPayload(const JsonObject& outer, const JsonObject& extension)
{
    const Json* block = nullptr;
    for (std::string_view key : {"latest_version", "latestVersion", "version_info", "versionInfo"})
        if (const Json* v = outer.if_contains(key); v && !v->is_null()) {
            block = v;
            break;
        }
    const JsonObject version = block ? normalizeMap(*block) : JsonObject();
    JsonObject result = extension;
    for (const auto& kv : version)
        result[kv.key()] = kv.value();
    auto textAt = [](const JsonObject& m, std::string_view key) {
        const Json* v = m.if_contains(key);
        return v ? textOf(*v) : QString();
    };
    result["extend_pid"] = toStd(firstNotEmpty({textAt(version, "extend_pid"), textAt(version, "pid"),
                                                textAt(extension, "extend_pid"), textAt(extension, "pid")}));
    result["title"] = toStd(firstNotEmpty({textAt(version, "title"), textAt(extension, "title")}));
    return result;
}

bool looksLikeBlueprintPayload(const JsonObject& m)
{
    if (m.contains("blueprint") || m.contains("blueprintPreview"))
        return true;
    const Json* id = m.if_contains("id");
    if (!id || textOf(*id).trimmed().isEmpty())
        return false;
    auto isList = [&](std::string_view key) {
        const Json* v = m.if_contains(key);
        return v && v->is_array();
    };
    return (isList("nodes") || isList("graphs")) && (isList("connections") || isList("graphs"));
}

std::vector<MarketExtension> parseExtensionList(const Json& payload)
{
    std::vector<MarketExtension> out;
    const auto list = ExtensionService::resolveListPayload(payload, kListKeys);
    if (!list)
        return out;
    for (const Json& e : *list) {
        const JsonObject* m = e.if_object();
        if (!m)
            continue;
        try {
            MarketExtension x = MarketExtension::fromJson(*m);
            if (x.id.trimmed().isEmpty() && x.pid.trimmed().isEmpty())
                continue;
            out.push_back(std::move(x));
        } catch (const std::exception&) {
        }
    }
    return out;
}

std::vector<MarketExtensionCategory> parseCategoryList(const Json& payload)
{
    std::vector<MarketExtensionCategory> out;
    const auto list = ExtensionService::resolveListPayload(payload, kListKeys);
    if (!list)
        return out;
    for (const Json& e : *list) {
        MarketExtensionCategory c = MarketExtensionCategory::fromRaw(e);
        if (c.id.trimmed().isEmpty() && c.title.trimmed().isEmpty())
            continue;
        if (std::any_of(out.begin(), out.end(), [&](const auto& kept) { return kept.sameIdentity(c); }))
            continue;
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<MarketExtension> hydrateCategoryNames(std::vector<MarketExtension> extensions,
                                                  const std::vector<MarketExtensionCategory>& categories)
{
    if (extensions.empty() || categories.empty())
        return extensions;
    for (MarketExtension& e : extensions) {
        const QString joined = e.categoryIds.join(u',');
        const QString category = e.category();
        if (!category.trimmed().isEmpty() && category != e.categoryId() && category != joined
            && !(e.categoryInfos.empty() && e.categoryTitle.trimmed().isEmpty()))
            continue;
        QStringList names;
        for (const MarketExtensionCategory& c : categories)
            if (e.categoryIds.contains(c.id))
                if (const QString n = c.displayName(); !n.isEmpty())
                    names << n;
        if (names.isEmpty())
            continue;
        e = e.copyWith({.categoryTitle = names.join(QStringLiteral(" / "))});
    }
    return extensions;
}

QString nowIsoLocal()
{
    // Milliseconds, or microseconds when the clock gives a part below the millisecond.
    const qint64 us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(us / 1000);
    const QString seconds = now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss."));
    const qint64 fraction = us % 1000000;
    return fraction % 1000 == 0 ? seconds + QStringLiteral("%1").arg(fraction / 1000, 3, 10, QLatin1Char('0'))
                                : seconds + QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0'));
}

bool isBlueprintFile(const QString& path)
{
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".blueprint")) || lower.endsWith(QLatin1String(".qsvb"));
}

std::optional<BlueprintDocument> readBlueprintFile(const BlueprintFileCodecService& codec, const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > BlueprintFileCodecService::kMaxFileBytes)
        return std::nullopt;
    const BlueprintDecodeResult decoded = codec.decodeDocumentBytes(f.readAll());
    return decoded.document;
}

// Own files of the folder (not its sub-folders) that are blueprint files.
QStringList blueprintFilesIn(const QString& folder)
{
    QStringList out;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return out;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : entries)
        if (isBlueprintFile(info.fileName()))
            out << info.absoluteFilePath();
    return out;
}

// The ids an installed extension may not take: the "blueprint" folder's files and the workspace's documents
// outside the market folder, the shipped templates among them.
QSet<QString> localBlueprintIds(const BlueprintFileCodecService& codec, const QString& blueprintFolder)
{
    QSet<QString> ids;
    for (const QString& path : blueprintFilesIn(blueprintFolder))
        if (auto doc = readBlueprintFile(codec, path))
            ids.insert(doc->id().trimmed());
    if (auto* workspace = tryFind<BlueprintWorkspaceService>())
        for (const BlueprintDocument& d : workspace->documents)
            if (!workspace->isMarketBlueprint(d.id()))
                ids.insert(d.id().trimmed());
    ids.remove(QString());
    return ids;
}

// A zip entry name that would leave its folder.
bool isEscapingEntryName(const QString& name)
{
    QString n = name;
    n.replace(u'\\', u'/');
    if (n.startsWith(u'/') || (n.size() >= 2 && n.at(1) == u':'))
        return true;
    for (const QString& part : n.split(u'/'))
        if (part == QLatin1String(".."))
            return true;
    return false;
}

enum class ZipCheck { notZip, ok, escaping, tooLarge, ambiguous };

quint32 readLe(const QByteArray& b, qint64 at, int width)
{
    quint32 v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | quint8(b.at(at + i));
    return v;
}

// Whether every reader of these bytes sees the same entries: one archive filling the bytes from the first to the
// last, local headers back to back in the central directory's order of offsets and naming the same entries, the
// directory's count matching its records, and printable names each used once.
bool unambiguousZipLayout(const QByteArray& b)
{
    const qint64 size = b.size();
    if (size < 22)
        return false;
    qint64 eocd = -1;
    for (qint64 at = size - 22; at >= 0 && at >= size - 22 - 0xFFFF; --at)
        if (readLe(b, at, 4) == 0x06054b50u && at + 22 + qint64(readLe(b, at + 20, 2)) == size) {
            eocd = at;
            break;
        }
    if (eocd < 0)
        return false;
    const quint32 disk = readLe(b, eocd + 4, 2), cdDisk = readLe(b, eocd + 6, 2);
    const quint32 onDisk = readLe(b, eocd + 8, 2), total = readLe(b, eocd + 10, 2);
    const qint64 cdSize = readLe(b, eocd + 12, 4), cdOffset = readLe(b, eocd + 16, 4);
    if (disk != 0 || cdDisk != 0 || onDisk != total || cdOffset + cdSize != eocd)
        return false;
    struct Entry { qint64 offset; qint64 compressed; bool descriptor; QByteArray name; };
    std::vector<Entry> list;
    QSet<QString> seen;
    qint64 at = cdOffset;
    while (at < eocd) {
        if (at + 46 > eocd || readLe(b, at, 4) != 0x02014b50u)
            return false;
        const qint64 nameLen = readLe(b, at + 28, 2), extraLen = readLe(b, at + 30, 2), commentLen = readLe(b, at + 32, 2);
        if (at + 46 + nameLen + extraLen + commentLen > eocd)
            return false;
        const QByteArray name = b.mid(at + 46, nameLen);
        if (name.isEmpty())
            return false;
        for (char c : name)
            if (quint8(c) < 0x20 || quint8(c) == 0x7F)
                return false;
        QString key = QString::fromUtf8(name);
        key.replace(u'\\', u'/');
        while (key.startsWith(QLatin1String("./")))
            key.remove(0, 2);
        if (seen.contains(key))
            return false;
        seen.insert(key);
        list.push_back({qint64(readLe(b, at + 42, 4)), qint64(readLe(b, at + 20, 4)), (readLe(b, at + 8, 2) & 0x8) != 0,
                        name});
        at += 46 + nameLen + extraLen + commentLen;
    }
    if (at != eocd || list.size() != total)
        return false;
    std::sort(list.begin(), list.end(), [](const Entry& x, const Entry& y) { return x.offset < y.offset; });
    qint64 expected = 0;
    for (const Entry& e : list) {
        if (e.offset != expected || e.offset + 30 > cdOffset || readLe(b, e.offset, 4) != 0x04034b50u)
            return false;
        const qint64 nameLen = readLe(b, e.offset + 26, 2), extraLen = readLe(b, e.offset + 28, 2);
        if (b.mid(e.offset + 30, nameLen) != e.name)
            return false;
        qint64 end = e.offset + 30 + nameLen + extraLen + e.compressed;
        if (e.descriptor) {
            if (end + 4 <= cdOffset && readLe(b, end, 4) == 0x08074b50u)
                end += 4;
            end += 12;
        }
        if (end > cdOffset)
            return false;
        expected = end;
    }
    return expected == cdOffset;
}

// Entry names and declared sizes of a zip package, before the codec reads it. Its signature is the codec's to
// check: the manifest it verifies is the one it reads.
ZipCheck checkZipPackage(const QByteArray& bytes, const MarketPackageLimits& limits)
{
    if (!bytes.startsWith(QByteArrayLiteral("PK\x03\x04")))
        return ZipCheck::notZip;
    if (!unambiguousZipLayout(bytes))
        return ZipCheck::ambiguous;
    ZipArchives* archives = zipArchives();
    const std::unique_ptr<ZipReader> zip = archives ? archives->open(bytes) : nullptr;
    if (!zip)
        return ZipCheck::notZip;
    if (zip->entryCount() > limits.maxZipEntries)
        return ZipCheck::tooLarge;
    if (zip->entryCount() != int(zip->entries().size()))
        return ZipCheck::ambiguous;
    qint64 declared = 0;
    for (const ZipEntryInfo& info : zip->entries()) {
        if (isEscapingEntryName(info.name))
            return ZipCheck::escaping;
        declared += qint64(info.uncompressedSize);
        if (declared > limits.maxUnpackedBytes)
            return ZipCheck::tooLarge;
    }
    return ZipCheck::ok;
}

// Whether two bundles run the same: their plans are compared, not their names, versions or stamps.
bool sameRuntimePlan(const BlueprintRuntimeBundle& a, const BlueprintRuntimeBundle& b)
{
    auto plan = [](const BlueprintRuntimeBundle& bundle) {
        // Read back from its own text, so both sides went through the same reader.
        std::optional<BlueprintRuntimeBundle> read = BlueprintRuntimeBundle::fromJson(bundle.toJson(), nullptr, 0);
        BlueprintRuntimeBundle p = read ? std::move(*read) : bundle;
        p.blueprintId.clear();
        p.name.clear();
        p.version.clear();
        p.updatedAtMs = 0;
        p.metadata = {};
        return BlueprintFileCodecService::canonicalJson(p.toJson());
    };
    return plan(a) == plan(b);
}

MarketInstallOutcome refused(const char* key, const QString& detail = {})
{
    qDebug().noquote() << "[ExtensionService][install-refused]" << key << detail;
    MarketInstallOutcome o;
    o.messageKey = QString::fromLatin1(key);
    o.detail = detail;
    return o;
}

QStringList claimedExtensionKeys(const JsonObject& metadata)
{
    QStringList keys;
    for (std::string_view k : {"marketExtendId", "market_extend_id", "extendId", "extend_id", "marketExtendPid",
                               "market_extend_pid", "extendPid", "extend_pid", "pid"}) {
        const Json* v = metadata.if_contains(k);
        const QString t = v ? textOf(*v).trimmed() : QString();
        if (!t.isEmpty() && !keys.contains(t))
            keys << t;
    }
    return keys;
}

} // namespace

MarketFileOps MarketFileOps::system()
{
    return {[](const QString& from, const QString& to) { return QFile::rename(from, to); },
            [](const QString& path) { return QFile::remove(path); }};
}

ExtensionService& ExtensionService::to()
{
    return find<ExtensionService>();
}

QString ExtensionService::endpoint(const QString& path, const QString& id)
{
    QString url = HttpService::backendBaseUrl();
    while (url.endsWith(u'/'))
        url.chop(1);
    if (!url.endsWith(QLatin1String("/api")))
        url += QStringLiteral("/api");
    url += path;
    if (!id.isEmpty())
        url += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(id));
    return url;
}

std::optional<Json> ExtensionService::responsePayload(const HttpServiceResponse& response)
{
    if (response.data && !response.data->is_null())
        return response.data;
    const QString body = response.body.trimmed();
    if (body.isEmpty())
        return std::nullopt;
    return parseJson(body.toUtf8());
}

std::optional<JsonArray> ExtensionService::resolveListPayload(const Json& payload,
                                                              const std::vector<std::string_view>& keys)
{
    if (const JsonArray* a = payload.if_array())
        return *a;
    const JsonObject* m = payload.if_object();
    if (!m)
        return std::nullopt;
    if (const Json* data = m->if_contains("data")) {
        if (data->is_array())
            return data->get_array();
        if (const JsonObject* d = data->if_object())
            for (std::string_view key : keys)
                if (const Json* v = d->if_contains(key); v && v->is_array())
                    return v->get_array();
    }
    for (std::string_view key : keys)
        if (const Json* v = m->if_contains(key); v && v->is_array())
            return v->get_array();
    return findNestedList(payload, keys, 0);
}

JsonObject ExtensionService::resolveObjectPayload(const Json& data)
{
    const JsonObject top = normalizeMap(data);
    if (const Json* d = top.if_contains("data"); d && d->is_object()) {
        const JsonObject inner = d->get_object();
        if (const Json* ext = inner.if_contains("extension"); ext && ext->is_object())
            return mergeExtensionDownloadPayload(inner, ext->get_object());
        return inner;
    }
    if (const Json* ext = top.if_contains("extension"); ext && ext->is_object())
        return mergeExtensionDownloadPayload(top, ext->get_object());
    return top;
}

JsonObject ExtensionService::resolveBlueprintPreviewPayload(const Json& value, int depth)
{
    if (depth > kMaxPreviewDepth)
        return {};
    if (value.is_string()) {
        const QString text = fromJsonString(value.get_string()).trimmed();
        if (text.isEmpty())
            return {};
        const auto parsed = parseJson(text.toUtf8());
        return parsed ? resolveBlueprintPreviewPayload(*parsed, depth + 1) : JsonObject();
    }
    const JsonObject* m = value.if_object();
    if (!m)
        return {};
    if (looksLikeBlueprintPayload(*m))
        return *m;
    for (std::string_view key : {"data", "blueprint", "blueprint_json", "blueprintJson", "blueprintPreview", "preview",
                                 "document", "json", "content"})
        if (const Json* v = m->if_contains(key)) {
            JsonObject found = resolveBlueprintPreviewPayload(*v, depth + 1);
            if (!found.empty())
                return found;
        }
    return {};
}

QCoro::Task<std::vector<MarketExtension>> ExtensionService::fetchExtensionList(QString path)
{
    try {
        const QString url = endpoint(path);
        const HttpRequestOptions options = requestOptions();
        const HttpServiceResponse r = co_await HttpService::to().get(url, options);
        if (r.statusCode == 0)
            co_return {};
        const auto payload = responsePayload(r);
        co_return payload ? parseExtensionList(*payload) : std::vector<MarketExtension>{};
    } catch (const std::exception& e) {
        qDebug().noquote() << "[ExtensionService] list failed:" << path << e.what();
    }
    co_return {};
}

QCoro::Task<MarketExtensionSnapshot> ExtensionService::fetchSnapshot()
{
    MarketExtensionSnapshot s;
    s.categories = co_await fetchMarketCategories();
    std::vector<MarketExtension> extensions = co_await fetchMarketExtensions();
    s.extensions = hydrateCategoryNames(std::move(extensions), s.categories);
    co_return s;
}

QCoro::Task<std::vector<MarketExtensionCategory>> ExtensionService::fetchMarketCategories()
{
    try {
        const QString url = endpoint(QStringLiteral("/extend/category/list"));
        const HttpRequestOptions options = requestOptions();
        const HttpServiceResponse r = co_await HttpService::to().get(url, options);
        if (r.statusCode == 0)
            co_return {};
        const auto payload = responsePayload(r);
        co_return payload ? parseCategoryList(*payload) : std::vector<MarketExtensionCategory>{};
    } catch (const std::exception& e) {
        qDebug().noquote() << "[ExtensionService] categories failed:" << e.what();
    }
    co_return {};
}

QCoro::Task<std::vector<MarketExtension>> ExtensionService::fetchMarketExtensions()
{
    return fetchExtensionList(QStringLiteral("/extend/list"));
}

QCoro::Task<std::vector<MarketExtension>> ExtensionService::fetchInstalledExtensions()
{
    return fetchExtensionList(QStringLiteral("/user/extend/list"));
}

QCoro::Task<std::optional<MarketExtension>> ExtensionService::fetchExtensionDetail(QString id)
{
    id = id.trimmed();
    if (id.isEmpty())
        co_return std::nullopt;
    try {
        const QString url = endpoint(QStringLiteral("/extend/detail"), id);
        const HttpRequestOptions options = requestOptions(HttpDataShape::object);
        const HttpServiceResponse r = co_await HttpService::to().get(url, options);
        if (r.statusCode == 0)
            co_return std::nullopt;
        const JsonObject object = resolveObjectPayload(r.data.value_or(Json()));
        if (object.empty())
            co_return std::nullopt;
        co_return MarketExtension::fromJson(object);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[ExtensionService] detail failed:" << e.what();
    }
    co_return std::nullopt;
}

QCoro::Task<std::vector<MarketExtensionComment>> ExtensionService::fetchExtensionComments(QString id)
{
    id = id.trimmed();
    if (id.isEmpty())
        co_return {};
    std::vector<MarketExtensionComment> out;
    try {
        const QString url = endpoint(QStringLiteral("/extend/comment/list"), id);
        const HttpRequestOptions options = requestOptions();
        const HttpServiceResponse r = co_await HttpService::to().get(url, options);
        if (r.statusCode == 0)
            co_return {};
        const auto payload = responsePayload(r);
        if (!payload)
            co_return {};
        const auto list = resolveListPayload(*payload, kCommentKeys);
        if (!list)
            co_return {};
        for (const Json& e : *list)
            if (const JsonObject* m = e.if_object()) {
                MarketExtensionComment c = MarketExtensionComment::fromJson(*m);
                if (c.hasDisplayContent())
                    out.push_back(std::move(c));
            }
    } catch (const std::exception& e) {
        qDebug().noquote() << "[ExtensionService] comments failed:" << e.what();
        co_return {};
    }
    co_return out;
}

QCoro::Task<bool> ExtensionService::saveExtensionScore(QString details, QString id, int score)
{
    score = std::clamp(score, 1, 5);
    id = id.trimmed();
    if (id.isEmpty())
        co_return false;
    JsonObject body;
    body["extend_pid"] = toStd(id);
    body["pid"] = toStd(id);
    body["score"] = score;
    body["details"] = toStd(details.trimmed());
    try {
        const QString url = endpoint(QStringLiteral("/user/extend/score/save"));
        const HttpRequestOptions options = requestOptions();
        Json payload(std::move(body));
        const HttpServiceResponse r = co_await HttpService::to().post(url, payload, options);
        co_return isSuccessResponse(r);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[ExtensionService] score failed:" << e.what();
    }
    co_return false;
}

QCoro::Task<std::optional<MarketExtensionDownloadInfo>> ExtensionService::fetchExtensionDownloadInfo(QString id)
{
    id = id.trimmed();
    if (id.isEmpty())
        co_return std::nullopt;
    try {
        const QString url = endpoint(QStringLiteral("/user/extend/download"), id);
        const HttpRequestOptions options = requestOptions(HttpDataShape::object);
        const HttpServiceResponse r = co_await HttpService::to().get(url, options);
        if (!isSuccessResponse(r))
            co_return std::nullopt;
        const JsonObject object = resolveObjectPayload(r.data.value_or(Json()));
        if (object.empty())
            co_return std::nullopt;
        MarketExtensionDownloadInfo info = MarketExtensionDownloadInfo::fromJson(Json(object));
        if (info.downloadUrl.trimmed().isEmpty())
            co_return std::nullopt;
        co_return info;
    } catch (const HttpRequestError& e) {
        qDebug().noquote() << "download api error status:" << (e.response ? e.response->statusCode : 0);
        qDebug().noquote() << "download api error body:" << (e.response ? e.response->body : QString());
    } catch (const std::exception& e) {
        qDebug().noquote() << "[ExtensionService] download descriptor failed:" << e.what();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<BlueprintDocument>> ExtensionService::fetchExtensionBlueprintPreview(QString id)
{
    id = id.trimmed();
    if (id.isEmpty())
        co_return std::nullopt;
    try {
        const QString url = endpoint(QStringLiteral("/user/extend/blueprint-preview"), id);
        const HttpRequestOptions options = requestOptions();
        const HttpServiceResponse r = co_await HttpService::to().get(url, options);
        if (r.statusCode < 200 || r.statusCode > 299)
            co_return std::nullopt;
        const auto payload = responsePayload(r);
        if (!payload || !isSuccessPayload(*payload))
            co_return std::nullopt;
        const JsonObject found = resolveBlueprintPreviewPayload(*payload);
        if (found.empty())
            co_return std::nullopt;
        const BlueprintFileCodecService codec(BlueprintNodeCatalog::instance());
        const BlueprintDecodeResult decoded = codec.decodeDocumentBytes(writeJsonBytes(Json(found)));
        co_return decoded.document;
    } catch (const HttpRequestError& e) {
        qDebug().noquote() << "blueprint preview api error status:" << (e.response ? e.response->statusCode : 0);
        qDebug().noquote() << "blueprint preview api error body:" << (e.response ? e.response->body : QString());
    } catch (const std::exception& e) {
        qDebug().noquote() << "blueprint preview parse failed:" << e.what();
    }
    co_return std::nullopt;
}

QCoro::Task<bool> ExtensionService::uninstallExtension(QString id)
{
    id = id.trimmed();
    if (id.isEmpty())
        co_return false;
    try {
        const QString url = endpoint(QStringLiteral("/user/extend/delete"), id);
        const HttpRequestOptions options = requestOptions();
        const HttpServiceResponse r = co_await HttpService::to().del(url, options);
        co_return isSuccessResponse(r);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[ExtensionService] uninstall failed:" << e.what();
    }
    co_return false;
}

// ---- install ----

bool ExtensionService::isAllowedDownloadAddress(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    if (scheme != u"http")
        return false;
    const QString host = url.host().toLower();
    if (host == u"localhost")
        return true;
    const QHostAddress ip(host);
    return !ip.isNull() && ip.isLoopback();
}

QString ExtensionService::sanitizeFileName(const QString& text, int maxChars)
{
    QString out;
    out.reserve(text.size());
    bool space = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        QChar mapped = c;
        if (u < 0x20 || u == u'\\' || u == u'/' || u == u':' || u == u'*' || u == u'?' || u == u'"' || u == u'<'
            || u == u'>' || u == u'|' || u == 0x7F)
            mapped = u'_';
        if (mapped.isSpace()) {
            space = true;
            continue;
        }
        if (space && !out.isEmpty())
            out += u' ';
        space = false;
        out += mapped;
    }
    if (out.size() > maxChars) {
        out.truncate(maxChars);
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
    }
    // No name made only of dots, none ending in a dot or blank (Windows drops them).
    while (!out.isEmpty() && (out.back() == u'.' || out.back() == u' '))
        out.chop(1);
    while (!out.isEmpty() && out.front() == u'.')
        out.remove(0, 1);
    return out.trimmed();
}

QString ExtensionService::buildDownloadFileName(const MarketExtensionDownloadInfo& info, const MarketExtension& extension)
{
    const QString pidKey = extension.pidKey();
    QString name = sanitizeFileName(firstNotEmpty({info.title, extension.name(), pidKey}), 80);
    if (name.isEmpty())
        name = sanitizeFileName(pidKey, 40);
    const QString pid = sanitizeFileName(pidKey, 40);
    const QString version = sanitizeFileName(firstNotEmpty({info.version, extension.version}), 32);
    QString file = name + u'-' + pid;
    if (!version.isEmpty())
        file += QStringLiteral("-v") + version;
    return file + QStringLiteral(".blueprint");
}

QStringList ExtensionService::marketBlueprintExtensionKeys(const BlueprintDocument& document)
{
    QStringList keys;
    if (const QString id = document.id().trimmed(); !id.isEmpty())
        keys << id;
    for (const QString& k : claimedExtensionKeys(document.metadata()))
        if (!keys.contains(k))
            keys << k;
    return keys;
}

QCoro::Task<std::optional<QByteArray>> ExtensionService::downloadUrlBytes(QString address, QString* reason)
{
    const QUrl url(address.trimmed());
    if (!url.isValid() || url.scheme().isEmpty())
        co_return std::nullopt;
    const qint64 cap = m_limits.maxPackageBytes;
    // The client and its reply go through the event loop: this resumes inside the reply's own signal.
    struct Download
    {
        QByteArray body;
        bool tooLarge = false;
        bool timedOut = false;
    };
    auto state = std::make_shared<Download>();
    auto* client = new QNetworkAccessManager;
    client->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    const std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager*)> release(
        client, [](QNetworkAccessManager* c) { c->deleteLater(); });
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setMaximumRedirectsAllowed(5);
    QPointer<QNetworkReply> reply = client->get(request);
    auto abortLater = [](QNetworkReply* r) { QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection); };
    // A redirect is followed only to an address a download may start from.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [abortLater, r = reply.data()](const QUrl& next) {
        if (isAllowedDownloadAddress(next.toString()))
            emit r->redirectAllowed();
        else
            abortLater(r);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [state, cap, abortLater, r = reply.data()] {
        if (state->tooLarge)
            return;
        state->body += r->readAll();
        if (state->body.size() > cap) {
            state->tooLarge = true;
            abortLater(r);
        }
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state, cap, abortLater, r = reply.data()] {
        if (r->header(QNetworkRequest::ContentLengthHeader).toLongLong() > cap && !state->tooLarge) {
            state->tooLarge = true;
            abortLater(r);
        }
    });
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [state, abortLater, r = reply.data()] {
        state->timedOut = true;
        abortLater(r);
    });
    deadline->start(m_limits.downloadDeadlineMs);
    if (!reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    if (!reply)
        co_return std::nullopt;
    deadline->stop();
    if (!state->tooLarge && reply->isReadable())
        state->body += reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool failed = reply->error() != QNetworkReply::NoError;
    reply->deleteLater();
    QByteArray body = std::move(state->body);
    if (state->tooLarge || body.size() > cap) {
        *reason = QStringLiteral("too-large");
        co_return std::nullopt;
    }
    if (state->timedOut) {
        *reason = QStringLiteral("timeout");
        co_return std::nullopt;
    }
    if (failed || status < 200 || status > 299) {
        *reason = QStringLiteral("status %1").arg(status);
        co_return std::nullopt;
    }
    co_return body;
}

QCoro::Task<MarketInstallOutcome> ExtensionService::downloadExtensionPackage(MarketExtension extension,
                                                                             MarketExtensionDownloadInfo info,
                                                                             bool upgrade, QString preserveBlueprintId)
{
    try {
        if (extension.pidKey().isEmpty())
            co_return refused("extension_install_failed_message", QStringLiteral("blank pid"));
        if (!tryFind<DatabaseService>())
            co_return refused("extension_install_failed_message", QStringLiteral("no database service"));
        const QString address = info.downloadUrl.trimmed();
        if (address.isEmpty())
            co_return refused("extension_install_failed_message", QStringLiteral("blank address"));
        if (!isAllowedDownloadAddress(address))
            co_return refused("extension_install_refused_address", redactUrlQueries(address).left(96));
        const QString folder = DataFolder::ensureDataSubdirectory(QStringLiteral("blueprint/market"));
        QString reason;
        const auto bytes = co_await downloadUrlBytes(address, &reason);
        if (reason == u"too-large")
            co_return refused("extension_install_refused_size");
        if (!bytes || bytes->isEmpty())
            co_return refused("extension_install_failed_message", reason);
        co_return installPackageBytes(*bytes, extension, info, upgrade, preserveBlueprintId, folder);
    } catch (const std::exception& e) {
        co_return refused("extension_install_write_failed", QString::fromUtf8(e.what()));
    }
}

MarketInstallOutcome ExtensionService::installPackageBytes(const QByteArray& bytes, const MarketExtension& extension,
                                                           const MarketExtensionDownloadInfo& info, bool upgrade,
                                                           const QString& preserveBlueprintId,
                                                           const QString& marketFolder)
{
    if (bytes.size() > m_limits.maxPackageBytes)
        return refused("extension_install_refused_size");
    const QString packageHash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // What is installed is what was listed: the backend's digest of this version, when it gives one.
    QString listedHash = info.packageHash.trimmed();
    if (listedHash.isEmpty() && !extension.latestVersion.packageHash.trimmed().isEmpty()
        && (info.version.trimmed().isEmpty() || info.version.trimmed() == extension.latestVersion.version.trimmed()))
        listedHash = extension.latestVersion.packageHash.trimmed();
    if (listedHash.startsWith(QLatin1String("sha256:"), Qt::CaseInsensitive))
        listedHash = listedHash.mid(7).trimmed();
    if (!listedHash.isEmpty() && listedHash.compare(packageHash, Qt::CaseInsensitive) != 0)
        return refused("extension_install_refused_hash", listedHash.left(96));
    // A JSON-form package carries no manifest signature: the listed digest above is what vouches for it.
    const bool jsonForm = bytes.trimmed().startsWith('{');
    switch (jsonForm ? ZipCheck::ok : checkZipPackage(bytes, m_limits)) {
    case ZipCheck::notZip: return refused("extension_install_refused_signature", QStringLiteral("not a signed zip"));
    case ZipCheck::ambiguous: return refused("extension_install_refused_package", QStringLiteral("zip layout"));
    case ZipCheck::escaping: return refused("extension_install_refused_package", QStringLiteral("entry leaves folder"));
    case ZipCheck::tooLarge: return refused("extension_install_refused_size", QStringLiteral("unpacked"));
    case ZipCheck::ok: break;
    }
    BlueprintFileCodecService::Limits limits;
    limits.maxFileBytes = m_limits.maxPackageBytes;
    limits.maxUnpackedBytes = m_limits.maxUnpackedBytes;
    limits.maxZipEntries = m_limits.maxZipEntries;
    limits.maxJsonDepth = 64;
    BlueprintNodeCatalog& catalog = BlueprintNodeCatalog::instance();
    const BlueprintFileCodecService codec(catalog, limits);
    const BlueprintDecodeResult decoded = codec.decodeDocumentBytes(bytes);
    if (!decoded.ok()) {
        const bool signature = decoded.error.contains(QStringLiteral("签名"));
        return refused(signature ? "extension_install_refused_signature" : "extension_install_refused_package",
                       decoded.error);
    }
    if (!jsonForm && !decoded.signedManifest)
        return refused("extension_install_refused_signature", QStringLiteral("unsigned"));
    const BlueprintDocument& package = *decoded.document;
    const QString extensionId = extension.id.trimmed();
    const QString installPid = firstNotEmpty({info.pid, extension.pidKey()});
    const QString packageId = package.id().trimmed();
    QStringList ownKeys{extensionId, extension.pid.trimmed(), installPid};
    ownKeys.removeAll(QString());
    ownKeys.removeDuplicates();

    // A package speaks only for its own extension.
    for (const QString& claimed : claimedExtensionKeys(package.metadata()))
        if (!ownKeys.contains(claimed))
            return refused("extension_install_refused_identity", claimed);
    const QDir marketDir(marketFolder);
    const QString blueprintFolder = QFileInfo(marketDir.absolutePath()).dir().absolutePath();
    const QSet<QString> localIds = localBlueprintIds(codec, blueprintFolder);
    std::vector<std::pair<QString, QStringList>> marketFiles;
    for (const QString& path : blueprintFilesIn(marketFolder))
        if (auto doc = readBlueprintFile(codec, path))
            marketFiles.emplace_back(path, marketBlueprintExtensionKeys(*doc));

    // Target id.
    QString targetId = preserveBlueprintId.trimmed();
    if (targetId.isEmpty()) {
        QStringList candidates;
        if (!installPid.isEmpty())
            candidates << QStringLiteral("market_") + installPid;
        if (!packageId.isEmpty())
            candidates << QStringLiteral("market_") + packageId << packageId;
        candidates << installPid;
        for (const QString& c : candidates)
            if (const QString t = c.trimmed(); !t.isEmpty() && !localIds.contains(t)) {
                targetId = t;
                break;
            }
        if (targetId.isEmpty()) {
            const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()).left(12);
            QString base = firstNotEmpty({installPid, packageId, QStringLiteral("blueprint")});
            static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]+"));
            base.replace(unsafe, QStringLiteral("_"));
            const QString stem = QStringLiteral("market_") + base + u'_' + digest;
            targetId = stem;
            for (int n = 1; localIds.contains(targetId); ++n)
                targetId = stem + u'_' + QString::number(n);
        }
    }

    // Version.
    const QString versionText =
        firstNotEmpty({info.version, extension.latestAvailableVersion(), extension.version, package.version()});
    const QString documentVersion = BlueprintSemVer::isValid(versionText) ? BlueprintSemVer::normalize(versionText)
                                                                          : package.version();

    JsonObject metadata = package.metadata();
    if (!packageId.isEmpty() && packageId != targetId)
        metadata["marketOriginalBlueprintId"] = toStd(packageId);
    metadata["marketExtendId"] = toStd(extensionId);
    metadata["marketExtendPid"] = toStd(installPid);
    metadata["marketVersion"] = toStd(versionText);
    metadata["marketPackageHash"] = toStd(packageHash);
    metadata["marketDownloadedAt"] = toStd(nowIsoLocal());
    const BlueprintDocument installed = package.copyWith({.id = targetId, .metadata = metadata, .version = documentVersion});

    // Validation: a runtime-only package needs a runtime bundle that reads; a source package must compile.
    const Json* source = metadata.if_contains("sourceAvailable");
    const bool runtimeOnly = (source && source->is_bool() && !source->get_bool())
                             || (metadata.contains("packageType") && textOf(metadata.at("packageType")) == u"runtime");
    const Json* bundle = metadata.if_contains("runtimeBundle");
    if (runtimeOnly || (bundle && bundle->is_object())) {
        if (!bundle || !bundle->is_object())
            return refused("extension_install_refused_runtime", QStringLiteral("no bundle"));
        QString error;
        const auto read = BlueprintRuntimeBundle::fromJson(bundle->get_object(), &error);
        if (!read || read->nodes.empty())
            return refused("extension_install_refused_runtime", error);
        const bool hasSource = decoded.carriesSource || !installed.nodes().empty();
        // Compiled code without source to check it against runs only when a signature or the listed digest vouches.
        if (!hasSource && jsonForm && listedHash.isEmpty())
            return refused("extension_install_refused_signature", QStringLiteral("unsigned runtime"));
        // A package that shows its source runs it: the bundle must be what that source compiles to.
        if (hasSource) {
            const BlueprintCompilerService compiler(catalog);
            const BlueprintCompileResult compiled = compiler.compile(installed);
            if (!compiled.success || !compiled.compiled)
                return refused("extension_install_refused_compile");
            if (!sameRuntimePlan(*read, BlueprintRuntimeBundle::fromCompiled(*compiled.compiled)))
                return refused("extension_install_refused_bundle_mismatch");
        }
    } else {
        const BlueprintCompilerService compiler(catalog);
        if (!compiler.compile(installed).success)
            return refused("extension_install_refused_compile");
    }

    // Write: temporary file, backup of the file it replaces, rename into place.
    const QString fileName = buildDownloadFileName(info, extension);
    const QString target = marketDir.absoluteFilePath(fileName);
    if (!QDir(marketDir.absolutePath()).exists() || QFileInfo(target).dir().absolutePath() != marketDir.absolutePath())
        return refused("extension_install_write_failed", target);
    const QString temp = target + QStringLiteral(".download");
    const QByteArray text = writeJsonBytes(Json(installed.toJson()), 2);
    // Every byte written and synced before the old file is touched.
    if (const DurableWriteResult written = writeFileDurably(temp, text); !written.ok) {
        QFile::remove(temp);
        return refused("extension_install_write_failed", written.error);
    }
    QString backup;
    if (QFileInfo::exists(target)) {
        backup = target + QStringLiteral(".backup_") + QString::number(std::chrono::duration_cast<std::chrono::microseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count());
        if (!m_fileOps.rename(target, backup)) {
            m_fileOps.remove(temp);
            return refused("extension_install_write_failed", QStringLiteral("backup"));
        }
    }
    auto restore = [&](const QString& why) {
        m_fileOps.remove(temp);
        if (!backup.isEmpty() && QFileInfo::exists(backup)) {
            m_fileOps.remove(target);
            m_fileOps.rename(backup, target);
        }
        return refused("extension_install_write_failed", why);
    };
    if (!m_fileOps.rename(temp, target))
        return restore(QStringLiteral("rename"));
    if (!backup.isEmpty() && !m_fileOps.remove(backup))
        return restore(QStringLiteral("backup removal"));

    if (upgrade) {
        for (const auto& [path, keys] : marketFiles) {
            if (QFileInfo(path).absoluteFilePath() == QFileInfo(target).absoluteFilePath())
                continue;
            if (std::any_of(ownKeys.begin(), ownKeys.end(), [&](const QString& k) { return keys.contains(k); }))
                m_fileOps.remove(path);
        }
    }
    MarketInstallOutcome o;
    o.file = MarketExtensionDownloadedFile{info, installed.version(), target, installed.id()};
    return o;
}

} // namespace morvi
