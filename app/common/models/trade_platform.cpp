#include "common/models/trade_platform.h"

#include <QFile>

namespace morvi::TradePlatform {

namespace {

Json readJsonFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    return parseJson(f.readAll()).value_or(Json());
}

std::vector<Json> buildEntries()
{
    return [] {
        std::vector<Json> out;
        const Json builtIn = readJsonFile(QStringLiteral(":/config/trade_platforms.json"));
        // MORVI_ENDPOINTS_FILE: a JSON object of exchange value -> fields that replace the built-in ones
        // (tests and tools point the exchanges at loopback this way).
        const QString overridePath = qEnvironmentVariable("MORVI_ENDPOINTS_FILE");
        const Json overrides = overridePath.isEmpty() ? Json() : readJsonFile(overridePath);
        for (const char* name : {"Binance", "ByBit", "OKX", "Bitget", "HTX"}) {
            JsonObject entry{{"name", name}, {"value", name}};
            auto update = [&entry](const Json& fields) {
                for (const auto& kv : fields.get_object())
                    entry[kv.key()] = kv.value();
            };
            if (builtIn.is_array())
                for (const Json& e : builtIn.get_array())
                    if (e.is_object() && JsonRead::str(e, "value") == QLatin1String(name))
                        update(e);
            if (const Json* o = JsonRead::find(overrides, name); o && o->is_object())
                update(*o);
            out.push_back(std::move(entry));
        }
        return out;
    }();
}

std::vector<Json>& cached()
{
    static std::vector<Json> list = buildEntries();
    return list;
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

QString getPlatformValue(const QString& key, const QString& platform)
{
    for (const Json& entry : entries()) {
        if (JsonRead::str(entry, "value") != platform)
            continue;
        const QString v = JsonRead::str(entry, key.toStdString()).trimmed();
        if (!v.isEmpty())
            return v;
        break;
    }
    throw TradePlatformConfigError(QStringLiteral("trade_platform_platform_key_config_missing"), key, platform);
}

} // namespace morvi::TradePlatform
