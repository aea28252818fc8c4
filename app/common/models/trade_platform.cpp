/*
 * Holds the exchange catalogue and answers look-ups in it. The list is built on first use from the
 * built-in JSON resource with the fields of the MORVI_ENDPOINTS_FILE file laid over it, and is
 * then kept until reload() builds it again. Look-ups by exchange compare normalised names and give
 * an optional text; getPlatformValue and getTradePlatformUrl turn a missing or blank one into a
 * TradePlatformConfigError with a translated message. The active source comes from ConfigService,
 * with Binance standing in when that service is not registered.
 */
#include "common/models/trade_platform.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QUrl>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/market/trade_platform_router.h"
#include "global/service_registry.h"

namespace morvi::TradePlatform {

namespace {

const char* const kNames[] = {"Binance", "ByBit", "OKX", "Bitget", "HTX"};

// Gives null both for a file that cannot be opened and for text that does not parse, so callers
// need to test just the type of the result.
Json readJsonFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    return parseJson(f.readAll()).value_or(Json());
}

// Copies the members of `from` into `into` (an object), replacing those present; `accept` filters.
template <class Accept>
void mergeObject(JsonObject& into, const Json& from, Accept accept)
{
    if (!from.is_object())
        return;
    for (const auto& kv : from.get_object()) {
        if (accept(std::string(kv.key()), kv.value()))
            into[kv.key()] = kv.value();
    }
}

// Starts each record with name and value, then lays the built-in fields and last the override
// fields over it, so the later source wins. An exchange found in neither source still gets its
// record.
std::vector<Json> buildEntries()
{
    std::vector<Json> out;
    const Json builtIn = readJsonFile(QStringLiteral(":/config/trade_platforms.json"));
    const QString overridePath = qEnvironmentVariable("MORVI_ENDPOINTS_FILE");
    const Json overrides = overridePath.isEmpty() ? Json() : readJsonFile(overridePath);
    if (!overridePath.isEmpty() && !overrides.is_object())
        qDebug().noquote() << "[TradePlatform][endpoints] file ignored: not a JSON object path=" + overridePath;
    for (const char* name : kNames) {
        JsonObject entry{{"name", name}, {"value", name}};
        if (builtIn.is_array()) {
            for (const Json& e : builtIn.get_array())
                if (e.is_object() && JsonRead::str(e, "value") == QLatin1String(name))
                    mergeObject(entry, e, [](const std::string&, const Json&) { return true; });
        }
        const Json& own = JsonRead::field(overrides, name);
        mergeObject(entry, own, [name](const std::string& key, const Json& v) {
            // Look-ups find a record by these two fields, so an override may not change them.
            if (key == "name" || key == "value")
                return false;
            if (v.is_string() && !isAcceptedEndpointOverride(fromJsonString(v.get_string()))) {
                qDebug().noquote() << QStringLiteral("[TradePlatform][endpoints] refused platform=%1 key=%2: "
                                                     "plain-text scheme for a host that is not loopback")
                                          .arg(QLatin1String(name), QString::fromStdString(key));
                // A refused address leaves the field as the built-in catalogue had it.
                return false;
            }
            return true;
        });
        out.push_back(Json(std::move(entry)));
    }
    return out;
}

// The list is built on the first call. reload() assigns to this same object, so a reference from
// entries() stays bound to it, but a reference to one of its elements must not be kept across a
// reload.
std::vector<Json>& cached()
{
    static std::vector<Json> list = buildEntries();
    return list;
}

std::optional<QString> valueOf(const Json& entry, const QString& key)
{
    const Json& v = JsonRead::field(entry, key.toStdString());
    if (v.is_null())
        return std::nullopt;
    return JsonRead::asStr(v);
}

} // namespace

const std::vector<Json>& entries()
{
    return cached();
}

void reload()
{
    cached() = buildEntries();
}

std::optional<EndpointsFileProblem> endpointsFileProblem()
{
    // An unset variable is no problem, while one set to blank text is reported as a missing file.
    if (!qEnvironmentVariableIsSet("MORVI_ENDPOINTS_FILE"))
        return std::nullopt;
    const QString path = qEnvironmentVariable("MORVI_ENDPOINTS_FILE");
    if (path.trimmed().isEmpty() || !QFileInfo(path).isFile())
        return EndpointsFileProblem{QStringLiteral("endpoints_file_missing"), path};
    // A file that opens and parses but holds, for example, a JSON array ends here as well.
    if (!readJsonFile(path).is_object())
        return EndpointsFileProblem{QStringLiteral("endpoints_file_unreadable"), path};
    return std::nullopt;
}

bool isPlatformValue(const QString& value)
{
    if (value.isEmpty())
        return false;
    for (const Json& entry : entries()) {
        if (JsonRead::str(entry, "value") == value)
            return true;
    }
    return false;
}

QString displayName(const QString& platform)
{
    const QString name = normalizePlatformName(platform);
    // The catalogue spells it "ByBit", so this result must not be handed to isPlatformValue, which
    // compares exactly.
    return name == u"ByBit" ? QStringLiteral("Bybit") : name;
}

QString displaySymbol(const QString& symbol)
{
    QString s = symbol.trimmed().toUpper();
    // At most one suffix is cut, and this comes before the separators are removed because each
    // suffix starts with one: "BTCUSDT_UMCBL" loses its tail here, but as "BTCUSDTUMCBL" it would
    // match nothing.
    for (const QLatin1String tail : {QLatin1String("-SWAP"), QLatin1String("_UMCBL"), QLatin1String("_DMCBL"),
                                     QLatin1String("_CMCBL"), QLatin1String("_SPBL")}) {
        if (s.endsWith(tail)) {
            s.chop(tail.size());
            break;
        }
    }
    s.remove(u'-');
    s.remove(u'_');
    s.remove(u'/');
    return s;
}

QString normalizePlatformName(const QString& name)
{
    const QString t = name.trimmed();
    const QString up = t.toUpper();
    if (up == u"BINANCE")
        return QStringLiteral("Binance");
    if (up == u"BYBIT")
        return QStringLiteral("ByBit");
    if (up == u"OKX")
        return QStringLiteral("OKX");
    if (up == u"BITGET")
        return QStringLiteral("Bitget");
    if (up == u"HTX")
        return QStringLiteral("HTX");
    return t;
}

std::optional<QString> getInfoByPlatform(const QString& platform, const QString& key)
{
    const QString wanted = normalizePlatformName(platform);
    for (const Json& entry : entries()) {
        // The first matching record ends the search, so a record without the key gives none and no
        // later one is tried.
        if (normalizePlatformName(JsonRead::str(entry, "name")) == wanted
            || normalizePlatformName(JsonRead::str(entry, "value")) == wanted)
            return valueOf(entry, key);
    }
    return std::nullopt;
}

QString activeDataSource()
{
    auto* config = tryFind<ConfigService>();
    return normalizePlatformName(config ? config->defaultDataSource().value() : QStringLiteral("Binance"));
}

std::optional<QString> getInfo(const QString& key)
{
    const QString active = activeDataSource();
    for (const Json& entry : entries()) {
        if (normalizePlatformName(JsonRead::str(entry, "name")) == active)
            return valueOf(entry, key);
    }
    return std::nullopt;
}

QString getPlatformValue(const QString& key, const QString& platform)
{
    const std::optional<QString> v = getInfoByPlatform(platform, key);
    // A value made of spaces alone counts as missing too.
    if (v && !v->trimmed().isEmpty())
        return v->trimmed();
    const QString textKey = QStringLiteral("trade_platform_platform_key_config_missing");
    throw TradePlatformConfigError(
        textKey, lookUpTextWithParams(textKey, {{QStringLiteral("platform"), platform}, {QStringLiteral("key"), key}}));
}

QString getTradePlatformUrl(const QString& key)
{
    const std::optional<QString> v = getInfo(key);
    if (v && !v->trimmed().isEmpty())
        return v->trimmed();
    const QString textKey = QStringLiteral("trade_platform_config_missing");
    throw TradePlatformConfigError(textKey, lookUpTextWithParams(textKey, {{QStringLiteral("key"), key}}));
}

TradePlatformService& getTradePlatformService()
{
    auto* config = tryFind<ConfigService>();
    const QString configured = config ? config->defaultDataSource().value() : QStringLiteral("Binance");
    const QString name = normalizePlatformName(configured);
    if (!TradePlatformRouter::platformNames().contains(name)) {
        const QString textKey = QStringLiteral("trade_platform_service_unsupported");
        // The message names the exchange as it was configured, not in its normalised form.
        throw TradePlatformConfigError(textKey,
                                       lookUpTextWithParams(textKey, {{QStringLiteral("platform"), configured}}));
    }
    return TradePlatformRouter::getService(name);
}

bool isAcceptedEndpointOverride(const QString& url)
{
    const QString t = url.trimmed();
    const QString lower = t.toLower();
    // This test also runs on override fields that are not addresses, so a text without one of
    // these two schemes is accepted as it is.
    if (!lower.startsWith(u"ws://") && !lower.startsWith(u"http://"))
        return true;
    const QString host = QUrl(t).host().toLower();
    if (host == u"localhost")
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

} // namespace morvi::TradePlatform
