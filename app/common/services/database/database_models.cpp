/*
 * Turns database rows into typed records, and a partial symbol into a list of columns to compare
 * or write. The fromRow methods look columns up by name through small helpers that either flatten
 * SQL NULL to an empty string or keep it as std::nullopt. Symbol can also be built by position,
 * which ties fromValues to the order of kSelectColumns. SymbolsCompanion::columnMap goes the other
 * way and keeps "absent" apart from "NULL".
 */
#include "common/services/database/database_models.h"

namespace morvi {

namespace {

// NULL comes back as an empty string, so this suits columns where the two need no telling apart;
// optText keeps the difference.
QString text(const DbRow& row, const char* column)
{
    return row.value(QLatin1String(column)).toString();
}

std::optional<QString> optText(const DbRow& row, const char* column)
{
    const QVariant v = row.value(QLatin1String(column));
    if (v.isNull())
        return std::nullopt;
    return v.toString();
}

// Only NULL gives std::nullopt. A stored 0 stays 0, and so does text that is not a number, since
// toLongLong() yields 0 for it.
std::optional<qint64> optInt(const DbRow& row, const char* column)
{
    const QVariant v = row.value(QLatin1String(column));
    if (v.isNull())
        return std::nullopt;
    return v.toLongLong();
}

std::optional<double> optReal(const DbRow& row, const char* column)
{
    const QVariant v = row.value(QLatin1String(column));
    if (v.isNull())
        return std::nullopt;
    return v.toDouble();
}

template <class T>
QVariant nullableValue(const std::optional<T>& v)
{
    if (!v)
        return QVariant(); // SQL NULL
    return QVariant::fromValue(*v);
}

// For columns that cannot be NULL: an absent value adds nothing to the list.
template <class T>
void addPresent(QList<QPair<QString, QVariant>>& out, const char* name, const std::optional<T>& v)
{
    if (v)
        out.append({QLatin1String(name), QVariant::fromValue(*v)});
}

// Chosen for nullable columns as the more specialised overload; the one above would wrap the inner
// optional itself in the QVariant. An absent prefix adds no entry, a present std::nullopt adds
// "prefix" with NULL, and a present "x" adds "prefix" with "x".
template <class T>
void addPresent(QList<QPair<QString, QVariant>>& out, const char* name, const std::optional<std::optional<T>>& v)
{
    if (v)
        out.append({QLatin1String(name), nullableValue(*v)});
}

} // namespace

QDateTime dateTimeFromEpochSeconds(const QVariant& v)
{
    // NULL gives an invalid QDateTime, whereas 0 is a valid time, the start of 1970 in UTC.
    if (v.isNull())
        return {};
    return QDateTime::fromSecsSinceEpoch(v.toLongLong()).toLocalTime();
}

Config Config::fromRow(const DbRow& row)
{
    // Filled by position: key and value are both strings, so swapping them, here or in the struct,
    // would still compile.
    return Config{text(row, "key"), text(row, "value"), dateTimeFromEpochSeconds(row.value(QStringLiteral("updated_at")))};
}

OrderConfig OrderConfig::fromRow(const DbRow& row)
{
    return OrderConfig{text(row, "name"), text(row, "value"),
                       dateTimeFromEpochSeconds(row.value(QStringLiteral("updated_at")))};
}

Symbol Symbol::fromRow(const DbRow& row)
{
    Symbol s;
    s.id = row.value(QStringLiteral("id")).toLongLong();
    s.platform = text(row, "platform");
    s.type = text(row, "type");
    s.mode = text(row, "mode");
    s.symbol = text(row, "symbol");
    s.prefix = optText(row, "prefix");
    s.suffix = optText(row, "suffix");
    s.baseAsset = optText(row, "base_asset");
    s.quoteAsset = optText(row, "quote_asset");
    s.pricePlace = optInt(row, "price_place");
    s.minTrade = optReal(row, "min_trade");
    s.maxTrade = optReal(row, "max_trade");
    s.minLever = optReal(row, "min_lever");
    s.maxLever = optReal(row, "max_lever");
    s.extra = optText(row, "extra");
    return s;
}

// fromValues reads these by index, so a column added, removed or moved here needs the same change
// there. Counting from 0, price_place is number 9 and extra number 14.
const char* const Symbol::kSelectColumns = "id, platform, type, mode, symbol, prefix, suffix, base_asset, quote_asset, "
                                           "price_place, min_trade, max_trade, min_lever, max_lever, extra";

Symbol Symbol::fromValues(const QVariantList& v)
{
    auto at = [&](int i) -> const QVariant& {
        static const QVariant none;
        return i < v.size() ? v.at(i) : none;
    };
    auto optString = [&](int i) { return at(i).isNull() ? std::nullopt : std::optional<QString>(at(i).toString()); };
    auto optReal = [&](int i) { return at(i).isNull() ? std::nullopt : std::optional<double>(at(i).toDouble()); };
    Symbol s;
    s.id = at(0).toLongLong();
    s.platform = at(1).toString();
    s.type = at(2).toString();
    s.mode = at(3).toString();
    s.symbol = at(4).toString();
    s.prefix = optString(5);
    s.suffix = optString(6);
    s.baseAsset = optString(7);
    s.quoteAsset = optString(8);
    // The one optional integer among the columns, hence written out; reading it through optReal
    // would pass it through a double.
    s.pricePlace = at(9).isNull() ? std::nullopt : std::optional<qint64>(at(9).toLongLong());
    s.minTrade = optReal(10);
    s.maxTrade = optReal(11);
    s.minLever = optReal(12);
    s.maxLever = optReal(13);
    s.extra = optString(14);
    return s;
}

QList<QPair<QString, QVariant>> SymbolsCompanion::columnMap() const
{
    // A list rather than a map, which would sort by name and lose the table order. With no field
    // set the result is empty.
    QList<QPair<QString, QVariant>> out;
    addPresent(out, "id", id);
    addPresent(out, "platform", platform);
    addPresent(out, "type", type);
    addPresent(out, "mode", mode);
    addPresent(out, "symbol", symbol);
    addPresent(out, "prefix", prefix);
    addPresent(out, "suffix", suffix);
    addPresent(out, "base_asset", baseAsset);
    addPresent(out, "quote_asset", quoteAsset);
    addPresent(out, "price_place", pricePlace);
    addPresent(out, "min_trade", minTrade);
    addPresent(out, "max_trade", maxTrade);
    addPresent(out, "min_lever", minLever);
    addPresent(out, "max_lever", maxLever);
    addPresent(out, "extra", extra);
    return out;
}

Log Log::fromRow(const DbRow& row)
{
    Log l;
    l.id = row.value(QStringLiteral("id")).toLongLong();
    l.type = text(row, "type");
    l.statusCode = optInt(row, "status_code");
    l.message = text(row, "message");
    // The column is spelled "create_at" in the table too, unlike "created_at" in api_accounts.
    l.createAt = dateTimeFromEpochSeconds(row.value(QStringLiteral("create_at")));
    return l;
}

ApiAccount ApiAccount::fromRow(const DbRow& row)
{
    ApiAccount a;
    a.id = row.value(QStringLiteral("id")).toLongLong();
    a.platform = text(row, "platform");
    a.name = text(row, "name");
    // The row's value replaces the member default of 1; a NULL here would read as 0.
    a.status = row.value(QStringLiteral("status")).toInt();
    a.isDefault = row.value(QStringLiteral("is_default")).toInt();
    a.lastCheckedAt = text(row, "last_checked_at");
    a.message = text(row, "message");
    // Plain and encrypted credentials are both copied as stored; nothing is decrypted at this
    // point.
    a.apiKey = text(row, "api_key");
    a.apiSecret = text(row, "api_secret");
    a.apiPassphrase = text(row, "api_passphrase");
    a.apiKeyCipher = text(row, "api_key_cipher");
    a.apiKeyNonce = text(row, "api_key_nonce");
    a.apiKeyMac = text(row, "api_key_mac");
    a.apiSecretCipher = text(row, "api_secret_cipher");
    a.apiSecretNonce = text(row, "api_secret_nonce");
    a.apiSecretMac = text(row, "api_secret_mac");
    a.apiPassphraseCipher = text(row, "api_passphrase_cipher");
    a.apiPassphraseNonce = text(row, "api_passphrase_nonce");
    a.apiPassphraseMac = text(row, "api_passphrase_mac");
    a.createdAt = dateTimeFromEpochSeconds(row.value(QStringLiteral("created_at")));
    a.updatedAt = dateTimeFromEpochSeconds(row.value(QStringLiteral("updated_at")));
    return a;
}

} // namespace morvi
