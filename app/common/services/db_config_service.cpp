/*
 * Reads the stored configs rows through DatabaseService, gathers them in a key/value map and sets
 * the chart and market values on ConfigService. The list values pass through parseStringList or
 * parseMapList, which share one decoder; text it cannot read becomes an empty list, and init then
 * leaves the list already held by ConfigService alone.
 */
#include "common/services/db_config_service.h"

#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "global/json.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

std::optional<Json> decodeQuoted(const QString& value)
{
    if (value.trimmed().isEmpty())
        return std::nullopt;
    QString text = value;
    // Every single quote turns into a double quote, so ['BTC','ETH'] parses as ["BTC","ETH"],
    // while text already in double quotes passes unchanged.
    text.replace(QLatin1Char('\''), QLatin1Char('"'));
    return parseJson(text.toUtf8());
}

QString textForm(const Json& v)
{
    if (v.is_string() || v.is_number())
        return JsonRead::asStr(v);
    // Null becomes empty text: parseStringList keeps it as an empty entry, parseMapList drops the
    // object it stands in.
    if (v.is_null())
        return {};
    return QString::fromStdString(writeJson(v));
}

} // namespace

DbConfigService::DbConfigService(QObject* parent)
    : Controller(parent)
{
}

DbConfigService::~DbConfigService() = default;

DbConfigService& DbConfigService::to()
{
    return find<DbConfigService>();
}

QStringList DbConfigService::parseStringList(const QString& value)
{
    const std::optional<Json> decoded = decodeQuoted(value);
    if (!decoded || !decoded->is_array())
        return {};
    QStringList out;
    for (const Json& element : decoded->get_array())
        out << textForm(element);
    return out;
}

QList<QMap<QString, QString>> DbConfigService::parseMapList(const QString& value)
{
    const std::optional<Json> decoded = decodeQuoted(value);
    if (!decoded || !decoded->is_array())
        return {};
    QList<QMap<QString, QString>> out;
    for (const Json& element : decoded->get_array()) {
        if (!element.is_object())
            continue;
        const QString symbol = textForm(JsonRead::field(element, "symbol"));
        const QString mode = textForm(JsonRead::field(element, "mode"));
        // Both parts are needed: {'symbol':'ETHUSDT','mode':''} adds nothing, and the other
        // entries of the list are still read.
        if (symbol.isEmpty() || mode.isEmpty())
            continue;
        out.append({{QStringLiteral("symbol"), symbol}, {QStringLiteral("mode"), mode}});
    }
    return out;
}

QCoro::Task<DbConfigService*> DbConfigService::init()
{
    const QList<Config> rows = co_await DatabaseService::to().getConfigs();
    if (rows.isEmpty())
        co_return this;
    QMap<QString, QString> values;
    // If a key occurs twice, the later row replaces the earlier one.
    for (const Config& row : rows)
        values.insert(row.key, row.value);

    ConfigService& config = find<ConfigService>();
    // The fallback applies only when the key has no row; a stored empty string is set as it is.
    config.defaultDataSource().set(values.value(QStringLiteral("defaultDataSource"), QStringLiteral("Binance")));
    config.marketMode().set(values.value(QStringLiteral("marketMode"), QStringLiteral("Futures")));
    const QStringList chartSymbols = parseStringList(values.value(QStringLiteral("chartSymbols")));
    if (!chartSymbols.isEmpty())
        config.chartSymbols().set(chartSymbols);
    const QList<QMap<QString, QString>> futuresChartSymbols =
        parseMapList(values.value(QStringLiteral("futuresChartSymbols")));
    if (!futuresChartSymbols.isEmpty())
        config.futuresChartSymbols().set(futuresChartSymbols);
    // The account cache is loaded next by the account service (initAccountCache, no key check).
    co_return this;
}

} // namespace morvi
