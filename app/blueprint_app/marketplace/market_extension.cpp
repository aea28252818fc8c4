#include "blueprint_app/marketplace/market_extension.h"

#include <cmath>

#include "blueprint_core/models/version.h"
#include "common/i18n/translation.h"

namespace morvi {

namespace MarketJson {

JsonObject normalizeMap(const Json& value)
{
    // Keys of a JSON object are already texts.
    if (const JsonObject* o = value.if_object())
        return *o;
    return {};
}

QString textOf(const Json& value)
{
    switch (value.kind()) {
    case boost::json::kind::null: return {};
    case boost::json::kind::string: return fromJsonString(value.get_string());
    case boost::json::kind::object:
    case boost::json::kind::array: return QString::fromStdString(writeJson(value));
    default: return JsonRead::asStr(value);
    }
}

const Json* pickAny(const JsonObject& map, std::initializer_list<std::string_view> keys)
{
    for (std::string_view key : keys) {
        const Json* v = map.if_contains(key);
        if (!v || v->is_null())
            continue;
        if (v->is_string() && fromJsonString(v->get_string()).trimmed().isEmpty())
            continue;
        return v;
    }
    return nullptr;
}

QString pickString(const JsonObject& map, std::initializer_list<std::string_view> keys, const QString& fallback)
{
    const Json* v = pickAny(map, keys);
    if (!v)
        return fallback;
    const QString t = textOf(*v).trimmed();
    return t.isEmpty() ? fallback : t;
}

qint64 toInt(const Json* value)
{
    if (!value)
        return 0;
    if (value->is_int64())
        return value->get_int64();
    if (value->is_uint64())
        return qint64(std::min<std::uint64_t>(value->get_uint64(), std::uint64_t(INT64_MAX)));
    if (value->is_double()) {
        const double d = value->get_double();
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
            return 0;
        return qint64(std::trunc(d));
    }
    bool ok = false;
    const qint64 n = textOf(*value).trimmed().toLongLong(&ok, 10);
    return ok ? n : 0;
}

double toDouble(const Json* value)
{
    if (!value)
        return 0;
    if (value->is_number()) {
        const double d = value->to_number<double>();
        return std::isfinite(d) ? d : 0;
    }
    bool ok = false;
    const double d = textOf(*value).trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0;
}

bool toBool(const Json* value, bool fallback)
{
    if (value && value->is_bool())
        return value->get_bool();
    const QString t = value ? textOf(*value).trimmed().toLower() : QString();
    if (t == u"true" || t == u"1" || t == u"yes")
        return true;
    if (t == u"false" || t == u"0" || t == u"no")
        return false;
    return fallback;
}

QStringList toStringList(const Json* value)
{
    QStringList out;
    if (!value)
        return out;
    if (const JsonArray* a = value->if_array()) {
        for (const Json& e : *a) {
            const QString t = textOf(e).trimmed();
            if (!t.isEmpty())
                out << t;
        }
        return out;
    }
    const QString t = textOf(*value).trimmed();
    if (t.isEmpty())
        return out;
    for (const QString& piece : t.split(u',')) {
        const QString p = piece.trimmed();
        if (!p.isEmpty())
            out << p;
    }
    return out;
}

QString firstNotEmpty(std::initializer_list<QString> texts)
{
    for (const QString& t : texts) {
        const QString s = t.trimmed();
        if (!s.isEmpty())
            return s;
    }
    return {};
}

} // namespace MarketJson

using namespace MarketJson;

namespace {

QString str(const JsonObject& m, std::initializer_list<std::string_view> keys)
{
    return pickString(m, keys);
}

const Json* at(const JsonObject& m, std::string_view key)
{
    return m.if_contains(key);
}

QStringList deduplicate(const QStringList& list)
{
    QStringList out;
    for (const QString& t : list)
        if (!out.contains(t))
            out << t;
    return out;
}

// Category "_pickString": the picked value's text, the fallback only when nothing was picked.
QString categoryPickString(const JsonObject& m, std::initializer_list<std::string_view> keys, const QString& fallback)
{
    const Json* v = pickAny(m, keys);
    return v ? textOf(*v).trimmed() : fallback;
}

constexpr int kMaxCommentDepth = 16;

} // namespace

MarketExtensionCategoryInfo MarketExtensionCategoryInfo::fromJson(const Json& value)
{
    const JsonObject m = normalizeMap(value);
    return {str(m, {"id"}), str(m, {"title"})};
}

MarketExtensionVersionInfo MarketExtensionVersionInfo::fromJson(const Json& value)
{
    const JsonObject m = normalizeMap(value);
    MarketExtensionVersionInfo v;
    v.id = toInt(at(m, "id"));
    v.version = str(m, {"version"});
    v.size = toInt(at(m, "size"));
    v.downloadUrl = str(m, {"download_url"});
    v.detailed = str(m, {"detailed"});
    v.status = toInt(at(m, "status"));
    v.createdAt = str(m, {"created_at"});
    v.updatedAt = str(m, {"updated_at"});
    v.packageHash = str(m, {"marketPackageHash", "market_package_hash", "package_hash", "packageHash", "hash"});
    return v;
}

MarketExtensionChangeLog MarketExtensionChangeLog::fromJson(const Json& value)
{
    const JsonObject m = normalizeMap(value);
    return {str(m, {"version"}), str(m, {"created_at"}), str(m, {"detailed"})};
}

bool MarketExtensionChangeLog::hasDisplayContent() const
{
    return !version.trimmed().isEmpty() || !createdAt.trimmed().isEmpty() || !detailed.trimmed().isEmpty();
}

MarketExtensionAuthorInfo MarketExtensionAuthorInfo::fromJson(const Json& value)
{
    const JsonObject m = normalizeMap(value);
    return {str(m, {"name"}), toBool(at(m, "certified"))};
}

MarketExtensionDownloadInfo MarketExtensionDownloadInfo::fromJson(const Json& value)
{
    const JsonObject m = normalizeMap(value);
    return {str(m, {"extend_pid", "pid"}), str(m, {"title"}), str(m, {"version"}),
            str(m, {"download_url", "downloadUrl", "downloadURL"}),
            str(m, {"marketPackageHash", "market_package_hash", "package_hash", "packageHash", "hash"})};
}

MarketExtensionCategory MarketExtensionCategory::fromRaw(const Json& value)
{
    MarketExtensionCategory c;
    if (const JsonObject* o = value.if_object()) {
        c.id = categoryPickString(*o, {"id"}, {});
        c.title = categoryPickString(*o, {"title"}, c.id);
        if (c.id.isEmpty())
            c.id = c.title;
        return c;
    }
    c.id = c.title = textOf(value).trimmed();
    return c;
}

QString MarketExtensionCategory::displayName() const
{
    const QString t = title.trimmed();
    return t.isEmpty() ? id.trimmed() : t;
}

bool MarketExtensionCategory::sameIdentity(const MarketExtensionCategory& other) const
{
    const QString a = id.trimmed();
    const QString b = other.id.trimmed();
    if (!a.isEmpty() && !b.isEmpty())
        return a == b;
    return displayName() == other.displayName();
}

bool MarketExtensionCategory::matchesFilterValue(const QString& value) const
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return false;
    return v == id.trimmed() || v == displayName();
}

bool MarketExtensionCategory::matchesExtension(const MarketExtension& extension) const
{
    const QString i = id.trimmed();
    if (!i.isEmpty()) {
        if (extension.categoryIds.contains(i) || i == extension.categoryId())
            return true;
        if (i == extension.category())
            return true;
    }
    const QString name = displayName();
    return !name.isEmpty() && name == extension.category();
}

MarketExtensionComment MarketExtensionComment::fromJson(const JsonObject& m, int depth)
{
    JsonObject user;
    for (std::string_view key : {"author_info", "user_info", "user", "author"}) {
        if (const Json* v = m.if_contains(key); v && v->is_object()) {
            user = v->get_object();
            break;
        }
    }
    MarketExtensionComment c;
    c.uid = pickString(m, {"uid", "user_uid", "author_uid"}, pickString(user, {"uid", "user_uid"}));
    c.role = pickString(m, {"role", "user_role", "author_role"}, pickString(user, {"role", "user_role"}));
    c.authorName = pickString(m, {"author_name", "user_name", "nickname", "name"},
                              pickString(user, {"name", "nickname", "user_name"}));
    c.certified = toBool(at(m, "certified")) || toBool(at(user, "certified"));
    c.score = toDouble(pickAny(m, {"score", "rating", "star"}));
    c.details = str(m, {"details"});
    c.createdAt = str(m, {"created_at", "create_time", "time"});
    c.updatedAt = str(m, {"updated_at", "update_time"});
    if (depth < kMaxCommentDepth)
        if (const Json* r = at(m, "replies"); r && r->is_array())
            for (const Json& e : r->get_array())
                if (const JsonObject* o = e.if_object()) {
                    MarketExtensionComment reply = fromJson(*o, depth + 1);
                    if (reply.hasDisplayContent())
                        c.replies.push_back(std::move(reply));
                }
    return c;
}

QString MarketExtensionComment::displayAuthorName() const
{
    const QString label = marketExtensionCommentRoleLabel(role);
    if (!label.isEmpty())
        return label;
    if (!uid.trimmed().isEmpty())
        return uid.trimmed();
    if (!authorName.trimmed().isEmpty())
        return authorName.trimmed();
    return lookUpText(QStringLiteral("extension_anonymous_user"));
}

bool MarketExtensionComment::hasDisplayContent() const
{
    if (!details.trimmed().isEmpty() || score > 0 || !uid.trimmed().isEmpty() || !authorName.trimmed().isEmpty())
        return true;
    for (const MarketExtensionComment& r : replies)
        if (r.hasDisplayContent())
            return true;
    return false;
}

MarketExtension MarketExtension::fromJson(const JsonObject& source)
{
    JsonObject m = source;
    if (const Json* inner = source.if_contains("extend"); inner && inner->is_object())
        for (const auto& kv : inner->get_object())
            m[kv.key()] = kv.value();
    MarketExtension e;
    const QString pidText = str(m, {"pid", "extend_pid", "extendPid"});
    e.id = str(m, {"id", "extend_id", "extendId"});
    if (e.id.isEmpty())
        e.id = pidText;
    e.pid = pidText.isEmpty() ? e.id : pidText;
    e.author = toInt(at(m, "author"));
    e.title = str(m, {"title"});
    e.thumbnails = str(m, {"thumbnails"});
    e.describe = str(m, {"describe"});
    e.detail = str(m, {"detail"});
    e.mode = str(m, {"mode"});
    e.market = str(m, {"market"});
    e.categoryText = str(m, {"category"});
    e.downloadCount = toInt(at(m, "download_count"));
    e.score = toDouble(at(m, "score"));
    e.version = str(m, {"version"});
    e.size = toInt(at(m, "size"));
    e.releaseTime = str(m, {"release_time"});
    e.updateTime = str(m, {"update_time"});
    e.createdAt = str(m, {"created_at"});
    e.updatedAt = str(m, {"updated_at"});
    e.categoryIds = toStringList(at(m, "category_ids"));
    if (e.categoryIds.isEmpty())
        e.categoryIds = toStringList(at(m, "category"));
    if (const Json* list = at(m, "categories"); list && list->is_array())
        for (const Json& item : list->get_array()) {
            MarketExtensionCategoryInfo info = MarketExtensionCategoryInfo::fromJson(item);
            if (!info.id.isEmpty())
                e.categoryInfos.push_back(std::move(info));
        }
    e.categoryTitle = str(m, {"category_title"});
    e.authorInfo = MarketExtensionAuthorInfo::fromJson(m.contains("author_info") ? m.at("author_info") : Json());
    e.authorName = str(m, {"author_name"});
    e.latestVersion = MarketExtensionVersionInfo::fromJson(m.contains("latest_version") ? m.at("latest_version") : Json());
    if (const Json* list = at(m, "change_logs"); list && list->is_array())
        for (const Json& item : list->get_array()) {
            MarketExtensionChangeLog log = MarketExtensionChangeLog::fromJson(item);
            if (log.hasDisplayContent())
                e.changeLogs.push_back(std::move(log));
        }
    e.roi = str(m, {"roi"});
    e.recommendedSymbols = toStringList(pickAny(m, {"recommended_symbols", "recommendedSymbols"}));
    e.testStartTime = str(m, {"test_start_time", "testStartTime"});
    e.testEndTime = str(m, {"test_end_time", "testEndTime"});
    e.installed = toBool(at(m, "installed"), false);
    e.enabled = toBool(at(m, "enabled"), true);
    e.currentVersion = str(m, {"installed_version"});
    e.installedAt = str(m, {"installed_at"});
    if (e.installedAt.isEmpty())
        e.installedAt = str(m, {"created_at"});
    return e;
}

MarketExtension MarketExtension::copyWith(const Changes& c) const
{
    MarketExtension e = *this;
    if (c.categoryTitle)
        e.categoryTitle = *c.categoryTitle;
    if (c.currentVersion)
        e.currentVersion = *c.currentVersion;
    if (c.detail)
        e.detail = *c.detail;
    if (c.enabled)
        e.enabled = *c.enabled;
    if (c.installed)
        e.installed = *c.installed;
    if (c.installedAt)
        e.installedAt = *c.installedAt;
    if (c.latestVersion)
        e.latestVersion = *c.latestVersion;
    return e;
}

QString MarketExtension::name() const
{
    const QString t = title.trimmed();
    return t.isEmpty() ? id : t;
}

QString MarketExtension::description() const
{
    const QString d = detail.trimmed();
    return d.isEmpty() ? describe : d;
}

QString MarketExtension::type() const
{
    const QString m = mode.trimmed();
    return m.isEmpty() ? QStringLiteral("tool") : m;
}

QString MarketExtension::effectiveThumbnailUrl() const
{
    return thumbnails.trimmed();
}

QString MarketExtension::categoryId() const
{
    return categoryIds.isEmpty() ? QString() : categoryIds.first();
}

QStringList MarketExtension::categoryNames() const
{
    QStringList names;
    for (const MarketExtensionCategoryInfo& info : categoryInfos)
        if (const QString t = info.title.trimmed(); !t.isEmpty())
            names << t;
    if (names.isEmpty()) {
        const QString title = categoryTitle.trimmed();
        if (title.isEmpty()) {
            if (!categoryIds.isEmpty())
                return categoryIds;
            return {lookUpText(QStringLiteral("extension_uncategorized"))};
        }
        for (const QString& piece : title.split(u'/')) {
            const QString p = piece.trimmed();
            if (!p.isEmpty())
                names << p;
        }
    }
    return deduplicate(names);
}

QString MarketExtension::category() const
{
    const QStringList names = categoryNames();
    return names.isEmpty() ? lookUpText(QStringLiteral("extension_uncategorized")) : names.join(QStringLiteral(" / "));
}

QString MarketExtension::marketType() const
{
    QStringList labels;
    for (const QString& t : resolveMarketExtensionMarketTypes(market))
        labels << localizedMarketExtensionMarketType(t);
    return labels.join(lookUpText(QStringLiteral("extension_and")));
}

QString MarketExtension::releaseNotes() const
{
    if (changeLogs.empty())
        return latestVersion.detailed;
    QStringList parts;
    for (const MarketExtensionChangeLog& log : changeLogs)
        if (const QString t = log.detailed.trimmed(); !t.isEmpty())
            parts << t;
    return parts.join(QStringLiteral("\n\n"));
}

QString MarketExtension::displayAuthorName() const
{
    if (const QString a = authorName.trimmed(); !a.isEmpty())
        return a;
    if (const QString a = authorInfo.name.trimmed(); !a.isEmpty())
        return a;
    return lookUpText(QStringLiteral("extension_unknown_author"));
}

QString MarketExtension::latestAvailableVersion() const
{
    const QString v = latestVersion.version.trimmed();
    return v.isEmpty() ? version.trimmed() : v;
}

QString MarketExtension::installedVersion() const
{
    return currentVersion.trimmed();
}

bool MarketExtension::hasUpdate() const
{
    const QString installedText = installedVersion();
    const QString latest = latestAvailableVersion();
    if (!installed || installedText.isEmpty() || latest.isEmpty())
        return false;
    if (!BlueprintSemVer::isValid(installedText) || !BlueprintSemVer::isValid(latest))
        return false;
    return BlueprintSemVer::isNewerThan(latest, installedText);
}

QString MarketExtension::pidKey() const
{
    const QString p = pid.trimmed();
    return p.isEmpty() ? id.trimmed() : p;
}

QStringList resolveMarketExtensionMarketTypes(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == u"all" || t == u"universal")
        return {QStringLiteral("Spot"), QStringLiteral("Futures")};
    if (t.contains(u"spot") || t.contains(QStringLiteral("现货")))
        return {QStringLiteral("Spot")};
    if (t.contains(u"future") || t.contains(u"contract") || t.contains(QStringLiteral("合约")))
        return {QStringLiteral("Futures")};
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QStringList() : QStringList{trimmed};
}

QString localizedMarketExtensionMarketType(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == u"spot" || t == QStringLiteral("现货"))
        return lookUpText(QStringLiteral("extension_spot"));
    if (t == u"futures" || t == u"future" || t == u"contract" || t == QStringLiteral("合约"))
        return lookUpText(QStringLiteral("extension_futures"));
    return text;
}

QString marketExtensionCommentRoleLabel(const QString& role)
{
    const QString r = role.trimmed().toLower();
    if (r.isEmpty())
        return {};
    if (r == u"author" || r == u"owner" || r == u"creator" || r == QStringLiteral("作者"))
        return lookUpText(QStringLiteral("extension_author_role"));
    if (r == u"admin" || r == u"administrator" || r == u"manager" || r == QStringLiteral("管理员"))
        return lookUpText(QStringLiteral("extension_admin_role"));
    return {};
}

} // namespace morvi
