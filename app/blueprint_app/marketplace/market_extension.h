#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "global/json.h"

namespace morvi {

struct MarketExtensionCategoryInfo
{
    QString id;
    QString title;
    static MarketExtensionCategoryInfo fromJson(const Json& value);
};

struct MarketExtensionVersionInfo
{
    qint64 id = 0;
    QString version;
    qint64 size = 0;
    QString downloadUrl;
    QString detailed;
    qint64 status = 0;
    QString createdAt;
    QString updatedAt;
    QString packageHash;  // SHA-256 of the published package, hexadecimal, when the backend gives it
    static MarketExtensionVersionInfo fromJson(const Json& value);
};

struct MarketExtensionChangeLog
{
    QString version;
    QString createdAt;
    QString detailed;
    static MarketExtensionChangeLog fromJson(const Json& value);
    bool hasDisplayContent() const;
};

struct MarketExtensionAuthorInfo
{
    QString name;
    bool certified = false;
    static MarketExtensionAuthorInfo fromJson(const Json& value);
};

class MarketExtension;

struct MarketExtensionCategory
{
    QString id;
    QString title;

    // A map with "id"/"title", or a plain name.
    static MarketExtensionCategory fromRaw(const Json& value);
    QString displayName() const;
    bool sameIdentity(const MarketExtensionCategory& other) const;
    bool matchesFilterValue(const QString& value) const;
    bool matchesExtension(const MarketExtension& extension) const;
};

struct MarketExtensionComment
{
    QString uid;
    QString role;
    QString authorName;
    bool certified = false;
    double score = 0;
    QString details;
    QString createdAt;
    QString updatedAt;
    std::vector<MarketExtensionComment> replies;

    // Replies below `depth` levels are dropped (a hostile answer cannot recurse without end).
    static MarketExtensionComment fromJson(const JsonObject& map, int depth = 0);
    QString displayAuthorName() const;
    bool hasDisplayContent() const;
};

struct MarketExtensionDownloadInfo
{
    QString pid;
    QString title;
    QString version;
    QString downloadUrl;
    QString packageHash;  // SHA-256 of the package to download, hexadecimal, when the backend gives it
    static MarketExtensionDownloadInfo fromJson(const Json& value);
};

// One published extension, read leniently from the backend's JSON.
class MarketExtension
{
public:
    QString id;
    QString pid;
    qint64 author = 0;
    QString title;
    QString thumbnails;
    QString describe;
    QString detail;
    QString mode;
    QString market;
    QString categoryText;
    qint64 downloadCount = 0;
    double score = 0;
    QString version;
    qint64 size = 0;
    QString releaseTime;
    QString updateTime;
    QString createdAt;
    QString updatedAt;
    QStringList categoryIds;
    std::vector<MarketExtensionCategoryInfo> categoryInfos;
    QString categoryTitle;
    MarketExtensionAuthorInfo authorInfo;
    QString authorName;
    MarketExtensionVersionInfo latestVersion;
    std::vector<MarketExtensionChangeLog> changeLogs;
    QString roi;
    QStringList recommendedSymbols;
    QString testStartTime;
    QString testEndTime;
    bool installed = false;
    bool enabled = true;
    QString currentVersion;
    QString installedAt;

    static MarketExtension fromJson(const JsonObject& map);

    struct Changes
    {
        std::optional<QString> categoryTitle;
        std::optional<QString> currentVersion;
        std::optional<QString> detail;
        std::optional<bool> enabled;
        std::optional<bool> installed;
        std::optional<QString> installedAt;
        std::optional<MarketExtensionVersionInfo> latestVersion;
    };
    MarketExtension copyWith(const Changes& c) const;

    QString name() const;
    QString description() const;
    QString type() const;
    QString effectiveThumbnailUrl() const;
    QString categoryId() const;
    QStringList categoryNames() const;
    QString category() const;
    QString marketType() const;
    QString releaseNotes() const;
    QString displayAuthorName() const;
    QString latestAvailableVersion() const;
    QString installedVersion() const;
    bool hasUpdate() const;
    // The trimmed pid, else the trimmed id: the key of every per-extension call.
    QString pidKey() const;
};

// "all"/"universal" -> Spot, Futures; a spot word -> Spot; a futures word -> Futures; else the text itself.
QStringList resolveMarketExtensionMarketTypes(const QString& text);
// The label of a market word ("extension_spot", "extension_futures"); any other text unchanged.
QString localizedMarketExtensionMarketType(const QString& text);
QString marketExtensionCommentRoleLabel(const QString& role);

// Lenient readers shared by the service.
namespace MarketJson {
JsonObject normalizeMap(const Json& value);
// The first key holding a non-null value (a text only when it is not blank).
const Json* pickAny(const JsonObject& map, std::initializer_list<std::string_view> keys);
QString pickString(const JsonObject& map, std::initializer_list<std::string_view> keys, const QString& fallback = {});
QString textOf(const Json& value);
qint64 toInt(const Json* value);
double toDouble(const Json* value);
bool toBool(const Json* value, bool fallback = false);
QStringList toStringList(const Json* value);
QString firstNotEmpty(std::initializer_list<QString> texts);
} // namespace MarketJson

} // namespace morvi
