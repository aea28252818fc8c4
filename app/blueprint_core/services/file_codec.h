#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "blueprint_core/models/graph.h"
#include "blueprint_core/services/node_catalog.h"

namespace morvi {

// Asset path -> raw bytes, in order.
using BlueprintAssetList = std::vector<std::pair<QString, QByteArray>>;

// A decoded document, or the fixed text of the format error that refused the bytes.
struct BlueprintDecodeResult
{
    std::optional<BlueprintDocument> document;
    QString error;
    // The package's one manifest carries a signature, and it verified against the content read.
    bool signedManifest = false;
    // The document came from the package's blueprint itself, not from its preview.
    bool carriesSource = false;
    bool ok() const { return document.has_value(); }
};

struct BlueprintFileImportResult
{
    BlueprintDocument document;
    QString path;
};

// Where the codec writes a package or why it could not.
struct BlueprintExportResult
{
    QString path;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// The file pickers the codec asks; the app passes the platform dialogs, tests script them.
class BlueprintFileDialogs
{
public:
    virtual ~BlueprintFileDialogs() = default;
    // nullopt when the user cancels.
    virtual QCoro::Task<std::optional<QString>> openFile(const QString& typeLabel, const QStringList& extensions) = 0;
    virtual QCoro::Task<std::optional<QString>> saveFile(const QString& suggestedName) = 0;
};

// Reads and writes blueprint packages: a zip container (".qsvb") or plain JSON, signed by
// the SHA-256 of their canonical content. Keeps no state between calls.
class BlueprintFileCodecService
{
public:
    static constexpr const char* kFormat = "qixview-blueprint-v4";
    static constexpr int kSchemaVersion = 4;
    // Caps on what a package may hold; beyond them it is refused with a format error.
    static constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;
    static constexpr int kMaxZipEntries = 4096;
    static constexpr qint64 kMaxUnpackedBytes = 256LL * 1024 * 1024;
    static constexpr int kMaxJsonDepth = 128;

    struct Limits
    {
        qint64 maxFileBytes = kMaxFileBytes;
        int maxZipEntries = kMaxZipEntries;
        qint64 maxUnpackedBytes = kMaxUnpackedBytes;
        int maxJsonDepth = kMaxJsonDepth;
    };

    explicit BlueprintFileCodecService(BlueprintNodeCatalog& catalog = BlueprintNodeCatalog::instance());
    BlueprintFileCodecService(BlueprintNodeCatalog& catalog, Limits limits);

    BlueprintDecodeResult decodeDocumentBytes(const QByteArray& bytes) const;

    QCoro::Task<std::optional<BlueprintFileImportResult>> importFile(BlueprintFileDialogs& dialogs,
                                                                     QString* error = nullptr) const;
    QCoro::Task<std::optional<BlueprintExportResult>> exportToFile(BlueprintFileDialogs& dialogs,
                                                                   const BlueprintDocument& document) const;
    // Writes through a temporary file renamed into place: a failed write keeps the old file whole.
    BlueprintExportResult exportToPath(const BlueprintDocument& document, const QString& path,
                                       std::optional<qint64> nowMs = {}) const;
    // The package bytes exportToPath writes for the path's form (zip or plain JSON).
    QByteArray encodePackage(const BlueprintDocument& document, bool json, qint64 nowMs) const;

    // Pieces of the format, public for the template tool and tests.
    static QString suggestedFileName(const QString& documentName);
    static QString normalizeExportPath(const QString& path);
    static bool isJsonExportPath(const QString& path);
    static QString sanitizeAssetPath(const QString& path);
    static Json sortJsonValue(const Json& value);
    static QByteArray canonicalJson(const Json& value);
    static QByteArray canonicalJson(const JsonObject& value);
    static QString computeSignature(const BlueprintAssetList& assets, const JsonObject* blueprint,
                                    const JsonObject* preview, const JsonObject& manifest,
                                    const JsonObject* runtimeBundle);
    static QString computeLegacySignature(const BlueprintAssetList& assets, const JsonObject& blueprint,
                                          const JsonObject& manifest);
    static BlueprintAssetList collectAssetsFromMetadata(const JsonObject& metadata);
    static JsonObject buildExecutionConfig(const JsonObject& metadata);
    JsonArray buildExposedParameterSchema(const BlueprintDocument& document) const;
    JsonObject buildManifest(const BlueprintDocument& document, const JsonArray& schema, qint64 nowMs) const;
    // Zip bytes with fixed entry times, so equal input gives equal bytes.
    static QByteArray encodeZipBytes(const BlueprintAssetList& assets, const JsonObject* blueprint,
                                     const JsonObject* preview, const JsonObject& manifest,
                                     const JsonObject* runtimeBundle);

    static const QString& defaultProtectedMessage();

private:
    BlueprintNodeCatalog& m_catalog;
    Limits m_limits;
};

} // namespace morvi
