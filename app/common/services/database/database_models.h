#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include "common/services/database/database_types.h"

namespace morvi {

// Date-time columns hold whole epoch seconds; they are read back as local date-times.
QDateTime dateTimeFromEpochSeconds(const QVariant& v);

// A row of `configs`.
struct Config
{
    QString key;
    QString value;
    QDateTime updatedAt;

    static Config fromRow(const DbRow& row);
    bool operator==(const Config&) const = default;
};

// A row of `order_config`.
struct OrderConfig
{
    QString name;
    QString value;
    QDateTime updatedAt;

    static OrderConfig fromRow(const DbRow& row);
    bool operator==(const OrderConfig&) const = default;
};

// A row of `symbols`.
struct Symbol
{
    qint64 id = 0;
    QString platform;
    QString type;
    QString mode;
    QString symbol;
    std::optional<QString> prefix;
    std::optional<QString> suffix;
    std::optional<QString> baseAsset;
    std::optional<QString> quoteAsset;
    std::optional<qint64> pricePlace;
    std::optional<double> minTrade;
    std::optional<double> maxTrade;
    std::optional<double> minLever;
    std::optional<double> maxLever;
    std::optional<QString> extra;

    static Symbol fromRow(const DbRow& row);
    // The columns of kSelectColumns, in that order.
    static Symbol fromValues(const QVariantList& v);
    static const char* const kSelectColumns;
    bool operator==(const Symbol&) const = default;
};

// A partial `symbols` row: absent columns are neither compared nor written.
// For a nullable column, a present std::nullopt inside is SQL NULL.
struct SymbolsCompanion
{
    template <class T>
    using Nullable = std::optional<std::optional<T>>;

    std::optional<qint64> id;
    std::optional<QString> platform;
    std::optional<QString> type;
    std::optional<QString> mode;
    std::optional<QString> symbol;
    Nullable<QString> prefix;
    Nullable<QString> suffix;
    Nullable<QString> baseAsset;
    Nullable<QString> quoteAsset;
    Nullable<qint64> pricePlace;
    Nullable<double> minTrade;
    Nullable<double> maxTrade;
    Nullable<double> minLever;
    Nullable<double> maxLever;
    Nullable<QString> extra;

    // The present columns by snake-case name, in table order.
    QList<QPair<QString, QVariant>> columnMap() const;
};

// A row of `logs`.
struct Log
{
    qint64 id = 0;
    QString type;
    std::optional<qint64> statusCode;
    QString message;
    QDateTime createAt;

    static Log fromRow(const DbRow& row);
    bool operator==(const Log&) const = default;
};

// A row of `api_accounts`. The plain credential fields are non-empty only in rows of older versions.
struct ApiAccount
{
    qint64 id = 0;
    QString platform;
    QString name;
    int status = 1;
    int isDefault = 0;
    QString lastCheckedAt;
    QString message;
    QString apiKey;
    QString apiSecret;
    QString apiPassphrase;
    QString apiKeyCipher;
    QString apiKeyNonce;
    QString apiKeyMac;
    QString apiSecretCipher;
    QString apiSecretNonce;
    QString apiSecretMac;
    QString apiPassphraseCipher;
    QString apiPassphraseNonce;
    QString apiPassphraseMac;
    QDateTime createdAt;
    QDateTime updatedAt;

    static ApiAccount fromRow(const DbRow& row);
    bool operator==(const ApiAccount&) const = default;
};

// One encrypted credential: cipher text, nonce and authentication tag, each Base64.
struct EncryptedText
{
    QString cipher;
    QString nonce;
    QString mac;
    bool operator==(const EncryptedText&) const = default;
};

// Encrypts one credential (AES-256-GCM under the master key, installed by the account service).
// std::nullopt means the cipher failed.
using CredentialEncryptor = std::function<std::optional<EncryptedText>(const QString& plain)>;

// One record of an order placed by a running strategy.
struct BlueprintLiveOrderRecord
{
    QString accountKey;
    QString clientOrderId;
    QString exchangeOrderId;
    QString marketType;
    QString mountId;
    QString orderType;
    QString platform;
    double price = 0;
    double quantity = 0;
    QString rawJson;
    QString side;
    QString status;
    QString symbol;
    QString intentId;
    QString reason;
    QString requestId;
    QString runtimeMode;
    QString sourceNodeId;
    std::optional<qint64> timeMs; // default: now
};

// The columns of a stored strategy order that its trades are paired from, text as the UTF-8 the table holds.
struct BlueprintLiveOrderRow
{
    // The table's own row number: one stored order keeps it through its updates.
    qint64 rowId = 0;
    QByteArray exchangeOrderId;
    QByteArray runtimeMode;
    QByteArray symbol;
    QByteArray side;
    QByteArray orderType;
    QByteArray status;
    QByteArray rawJson;
    double quantity = 0;
    double price = 0;
    qint64 createdAtMs = 0;
    qint64 updatedAtMs = 0;
};

} // namespace morvi
