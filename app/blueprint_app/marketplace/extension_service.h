#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include <QCoro/QCoroTask>

#include "blueprint_core/models/graph.h"
#include "blueprint_app/marketplace/market_extension.h"
#include "common/services/http_service.h"
#include "global/controller.h"

namespace morvi {

struct MarketExtensionSnapshot
{
    std::vector<MarketExtension> extensions;
    std::vector<MarketExtensionCategory> categories;
};

struct MarketExtensionDownloadedFile
{
    MarketExtensionDownloadInfo downloadInfo;
    QString blueprintVersion;
    QString filePath;
    QString blueprintId;
};

// Why an install was refused; `messageKey` is the text key the controller shows.
struct MarketInstallOutcome
{
    std::optional<MarketExtensionDownloadedFile> file;
    QString messageKey;
    QString detail;  // diagnostics only
    bool ok() const { return file.has_value(); }
};

// Bounds on what a downloaded package may be.
struct MarketPackageLimits
{
    qint64 maxPackageBytes = 16LL * 1024 * 1024;
    qint64 maxUnpackedBytes = 64LL * 1024 * 1024;
    int maxZipEntries = 512;
    int downloadDeadlineMs = 60000;
};

// The file operations of the install's swap (renames and removals), replaceable so that a failing disk can be
// stood in for.
struct MarketFileOps
{
    std::function<bool(const QString& from, const QString& to)> rename;
    std::function<bool(const QString& path)> remove;
    static MarketFileOps system();
};

// The marketplace endpoints of the service backend and the package install into "blueprint/market". Never
// throws to its caller: a failure gives an empty list, nothing or false.
class ExtensionService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExtensionService)

public:
    ExtensionService() = default;
    static ExtensionService& to();

    // "<backend>/api" + path; per-extension paths end with "/" and the percent-encoded pid key.
    static QString endpoint(const QString& path, const QString& id = {});

    QCoro::Task<MarketExtensionSnapshot> fetchSnapshot();
    QCoro::Task<std::vector<MarketExtensionCategory>> fetchMarketCategories();
    QCoro::Task<std::vector<MarketExtension>> fetchMarketExtensions();
    QCoro::Task<std::vector<MarketExtension>> fetchInstalledExtensions();
    QCoro::Task<std::optional<MarketExtension>> fetchExtensionDetail(QString id);
    QCoro::Task<std::vector<MarketExtensionComment>> fetchExtensionComments(QString id);
    QCoro::Task<bool> saveExtensionScore(QString details, QString id, int score);
    QCoro::Task<std::optional<MarketExtensionDownloadInfo>> fetchExtensionDownloadInfo(QString id);
    QCoro::Task<std::optional<BlueprintDocument>> fetchExtensionBlueprintPreview(QString id);
    QCoro::Task<bool> uninstallExtension(QString id);

    // Downloads, checks and writes the package. `preserveBlueprintId` keeps the installed id on an upgrade.
    QCoro::Task<MarketInstallOutcome> downloadExtensionPackage(MarketExtension extension,
                                                               MarketExtensionDownloadInfo info, bool upgrade,
                                                               QString preserveBlueprintId);
    // The same for bytes already in hand (the download step left out).
    MarketInstallOutcome installPackageBytes(const QByteArray& bytes, const MarketExtension& extension,
                                             const MarketExtensionDownloadInfo& info, bool upgrade,
                                             const QString& preserveBlueprintId, const QString& marketFolder);

    void setPackageLimits(MarketPackageLimits limits) { m_limits = limits; }
    const MarketPackageLimits& packageLimits() const { return m_limits; }
    void setFileOps(MarketFileOps ops) { m_fileOps = std::move(ops); }

    // Pieces of the install, public for tests.
    static bool isAllowedDownloadAddress(const QString& address);
    static QString sanitizeFileName(const QString& text, int maxChars);
    static QString buildDownloadFileName(const MarketExtensionDownloadInfo& info, const MarketExtension& extension);
    // The document's id and its market identity metadata, trimmed, blanks dropped.
    static QStringList marketBlueprintExtensionKeys(const BlueprintDocument& document);

    // The response readers, public for tests.
    static std::optional<Json> responsePayload(const HttpServiceResponse& response);
    static std::optional<JsonArray> resolveListPayload(const Json& payload, const std::vector<std::string_view>& keys);
    static JsonObject resolveObjectPayload(const Json& data);
    static JsonObject resolveBlueprintPreviewPayload(const Json& value, int depth = 0);

private:
    QCoro::Task<std::vector<MarketExtension>> fetchExtensionList(QString path);
    QCoro::Task<std::optional<QByteArray>> downloadUrlBytes(QString address, QString* reason);

    MarketPackageLimits m_limits;
    MarketFileOps m_fileOps = MarketFileOps::system();
};

} // namespace morvi
