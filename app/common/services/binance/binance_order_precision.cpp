#include "common/services/binance/binance_order_precision.h"

#include <cmath>

#include <QCryptographicHash>

#include "common/services/config_service.h"

namespace morvi::binance {

namespace {

std::optional<double> positive(const Json& obj, std::string_view key)
{
    const auto d = JsonRead::asNumOpt(JsonRead::field(obj, key));
    if (!d || !std::isfinite(*d) || *d <= 0)
        return std::nullopt;
    return d;
}

std::optional<double> firstPositive(std::initializer_list<std::pair<const Json*, std::string_view>> sources)
{
    for (const auto& [obj, key] : sources)
        if (auto d = positive(*obj, key))
            return d;
    return std::nullopt;
}

void crossFill(SymbolMeta& m)
{
    if (!m.marketStepSize)
        m.marketStepSize = m.lotStepSize;
    if (!m.lotStepSize)
        m.lotStepSize = m.marketStepSize;
}

Json filter(const Json& extra, std::string_view name)
{
    const Json& f = JsonRead::field(extra, name);
    return f.is_object() ? f : Json(JsonObject());
}

} // namespace

SymbolMeta SymbolMeta::merged(const SymbolMeta& older, const SymbolMeta& newer)
{
    SymbolMeta m = older;
    auto take = [](std::optional<double>& a, const std::optional<double>& b) {
        if (b)
            a = b;
    };
    take(m.lotStepSize, newer.lotStepSize);
    take(m.marketStepSize, newer.marketStepSize);
    take(m.tickSize, newer.tickSize);
    take(m.minQty, newer.minQty);
    take(m.maxQty, newer.maxQty);
    take(m.minNotional, newer.minNotional);
    m.quotePrecision = newer.quotePrecision;
    return m;
}

SymbolMeta futuresMetaFromRow(const Json& row)
{
    const Json extra = ConfigService::parseSymbolExtra(JsonRead::field(row, "extra"));
    const Json lot = filter(extra, "LOT_SIZE");
    const Json market = filter(extra, "MARKET_LOT_SIZE");
    const Json price = filter(extra, "PRICE_FILTER");
    SymbolMeta m;
    m.lotStepSize = firstPositive({{&lot, "stepSize"}, {&lot, "qtyStep"}, {&extra, "lotStepSize"}});
    m.marketStepSize = firstPositive({{&market, "stepSize"}, {&market, "qtyStep"}, {&extra, "marketStepSize"}});
    m.tickSize = firstPositive({{&price, "tickSize"}, {&price, "priceStep"}, {&extra, "tickSize"}, {&extra, "tickSz"}});
    crossFill(m);
    return m;
}

SymbolMeta spotMetaFromRow(const Json& row)
{
    const Json extra = ConfigService::parseSymbolExtra(JsonRead::field(row, "extra"));
    const Json lot = filter(extra, "LOT_SIZE");
    const Json market = filter(extra, "MARKET_LOT_SIZE");
    const Json price = filter(extra, "PRICE_FILTER");
    const Json notional = filter(extra, "NOTIONAL");
    const Json minNotional = filter(extra, "MIN_NOTIONAL");
    SymbolMeta m;
    m.lotStepSize = firstPositive({{&lot, "stepSize"}, {&lot, "qtyStep"}, {&extra, "lotStepSize"}});
    m.marketStepSize = firstPositive({{&market, "stepSize"}, {&market, "qtyStep"}, {&extra, "marketStepSize"}});
    m.tickSize = firstPositive({{&price, "tickSize"}, {&price, "priceStep"}, {&extra, "tickSize"}, {&extra, "tickSz"}});
    m.minQty = firstPositive({{&lot, "minQty"}, {&market, "minQty"}, {&row, "min_qty"}});
    m.maxQty = firstPositive({{&lot, "maxQty"}, {&market, "maxQty"}, {&row, "max_qty"}});
    m.minNotional = firstPositive({{&notional, "minNotional"}, {&minNotional, "minNotional"},
                                   {&minNotional, "notional"}, {&row, "min_notional"}, {&row, "min_trade"}});
    const auto pricePlace = JsonRead::asIntOpt(JsonRead::field(row, "price_place"));
    if (!m.tickSize && pricePlace && *pricePlace >= 0 && *pricePlace <= 12)
        m.tickSize = std::pow(10.0, -double(*pricePlace));
    crossFill(m);
    m.quotePrecision = 8;
    const std::pair<const Json*, std::string_view> precisionSources[] = {
        {&row, "price_place"}, {&extra, "quoteOrderQtyPrecision"}, {&extra, "quoteAssetPrecision"},
        {&extra, "quotePrecision"}, {&extra, "quoteCommissionPrecision"}};
    for (const auto& [obj, key] : precisionSources) {
        const auto p = JsonRead::asIntOpt(JsonRead::field(*obj, key));
        if (p && *p >= 0 && *p <= 12) {
            m.quotePrecision = int(*p);
            break;
        }
    }
    return m;
}

namespace {

// Drops the zeros after the point, then a bare point.
QString stripTrailingZeros(QString t)
{
    if (t.contains(u'.')) {
        while (t.endsWith(u'0'))
            t.chop(1);
        if (t.endsWith(u'.'))
            t.chop(1);
    }
    return t;
}

enum class StepRounding { down, up, upSpot };

// A multiple of step: a value within 1e-8 steps of one counts as on it, whatever binary
// fractions did to it; otherwise the step below or above.
double toStep(double value, double step, StepRounding how)
{
    if (!(step > 0))
        return value;
    const int d = decimalsFromStep(step);
    const double t = truncateDecimals(value, d + 8);
    const double r = t / step;
    double n = std::round(r);
    if (std::abs(r - n) > 1e-8)
        n = how == StepRounding::down ? std::floor(r) : std::ceil(r);
    double v = n * step;
    if (how == StepRounding::down && v - t > 1e-8 * step)
        v -= step;
    if (how == StepRounding::upSpot && t - v > 1e-8 * step)
        v += step;
    if (v < 0)
        v = 0;
    return roundToDecimals(v, d);
}

} // namespace

QString formatNumber(double value)
{
    if (!std::isfinite(value))
        return {};
    QString t = stripTrailingZeros(QString::number(value, 'f', 12));
    if (t == QLatin1String("-0"))
        t = QStringLiteral("0");
    return t;
}

int decimalsFromStep(double step)
{
    const QString t = formatNumber(step);
    const int dot = int(t.lastIndexOf(u'.'));
    return dot < 0 ? 0 : int(t.size()) - dot - 1;
}

QString formatStepNumber(double value, std::optional<double> step)
{
    if (!std::isfinite(value))
        return {};
    if (!step || *step <= 0)
        return formatNumber(value);
    return stripTrailingZeros(QString::number(value, 'f', decimalsFromStep(*step)));
}

double truncateDecimals(double value, int decimals)
{
    if (!std::isfinite(value) || decimals < 0)
        return value;
    double p = 1;
    for (int i = 0; i < decimals; ++i)
        p *= 10;
    return std::trunc(value * p) / p;
}

double roundToDecimals(double value, int decimals)
{
    if (!std::isfinite(value) || decimals < 0)
        return value;
    return QString::number(value, 'f', decimals).toDouble();
}

double floorToStep(double value, double step)
{
    return toStep(value, step, StepRounding::down);
}

double ceilToStep(double value, double step)
{
    return toStep(value, step, StepRounding::up);
}

double ceilToStepSpot(double value, double step)
{
    return toStep(value, step, StepRounding::upSpot);
}

namespace {

QString cleaned(const QString& id)
{
    QString out;
    out.reserve(id.size());
    for (QChar c : id) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_')
            out += c;
    }
    return out;
}

QString md5Head(const QString& s)
{
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex().left(8));
}

QString shortened(const QString& id, qint64 nowMs, const char* emptyPrefix, int max, int head)
{
    const QString c = cleaned(id);
    if (c.isEmpty())
        return QString::fromLatin1(emptyPrefix) + QString::number(nowMs);
    if (c.size() <= max)
        return c;
    return c.left(head) + u'_' + md5Head(c);
}

} // namespace

QString normalizeSpotClientOrderId(const QString& id, qint64 nowMs)
{
    return shortened(id, nowMs, "bsd", 36, 27);
}

QString normalizeSpotOrderListGroupId(const QString& id, qint64 nowMs)
{
    return shortened(id, nowMs, "bsl", 31, 22);
}

} // namespace morvi::binance
