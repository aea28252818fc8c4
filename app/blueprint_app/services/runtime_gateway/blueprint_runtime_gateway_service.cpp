#include "blueprint_app/services/runtime_gateway/blueprint_runtime_gateway_service.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include <QHash>
#include <QRegularExpression>

#include "blueprint_app/services/runtime_gateway/gateway_support.h"
#include "blueprint_core/market/open_interest_analyzer.h"
#include "common/models/trade_platform.h"
#include "common/services/account/api_account_service.h"
#include "common/services/config_service.h"
#include "common/services/http_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/order_service.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace gateway;

namespace {

struct CachedOpenInterest
{
    std::vector<double> series;
    std::vector<qint64> time;
    QString sourceTimeframe;
    qint64 fetchedAtMs = 0;
};

struct InFlight
{
    std::shared_ptr<AsyncCompleter> done = std::make_shared<AsyncCompleter>();
    std::vector<double> series;
    std::vector<qint64> time;
    QString sourceTimeframe;
};

// Shared by every pass of the process.
QHash<QString, CachedOpenInterest>& openInterestCache()
{
    static QHash<QString, CachedOpenInterest> cache;
    return cache;
}

QHash<QString, std::shared_ptr<InFlight>>& openInterestInflight()
{
    static QHash<QString, std::shared_ptr<InFlight>> inflight;
    return inflight;
}

QString normalizeInterval(const QString& text)
{
    const QString t = text.trimmed();
    if (!t.isEmpty())
        return t;
    if (auto* config = tryFind<ConfigService>()) {
        const QString d = config->defaultInterval().value().trimmed();
        if (!d.isEmpty())
            return d;
    }
    return QStringLiteral("15m");
}

// The first present value as text; nullopt when none is present (null counts as absent).
std::optional<QString> firstPresent(std::initializer_list<const Json*> values)
{
    for (const Json* v : values)
        if (v && !v->is_null())
            return textOf(*v).trimmed();
    return std::nullopt;
}

template <class T>
void pushUnique(std::vector<T>& list, const T& v)
{
    if (std::find(list.begin(), list.end(), v) == list.end())
        list.push_back(v);
}

QStringList normalizedSymbols(const QStringList& symbols)
{
    QStringList out;
    for (const QString& s : symbols) {
        const QString n = BlueprintRuntimeGatewayService::normalizeSymbolPair(s);
        if (!n.isEmpty() && !out.contains(n))
            out << n;
    }
    return out;
}

} // namespace

// ---- pure rules ----

QString BlueprintRuntimeGatewayService::normalizeSymbolPair(const QString& symbol)
{
    QString s = GeneralUtils::normalizeSymbolPair(symbol);
    if (s.endsWith(QLatin1String("SWAP")))
        s.chop(4);
    return s;
}

QString BlueprintRuntimeGatewayService::mountKeyOf(const QString& mountId)
{
    QString key;
    for (const QChar c : mountId)
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            key.append(c.toLower());
    return key.size() > 8 ? key.right(8) : key;
}

QString BlueprintRuntimeGatewayService::intentTag(qint64 hash)
{
    const quint64 a = hash < 0 ? quint64(-(hash + 1)) + 1 : quint64(hash);
    return QString::number(a, 36).rightJustified(4, u'0');
}

QString BlueprintRuntimeGatewayService::buildBlueprintClientOrderId(const QString& intentId, const QString& mountId)
{
    const QString key = mountKeyOf(mountId);
    if (key.isEmpty())
        return {};
    // A stable 32-bit hash of the id's text (FNV-1a over UTF-8), read as a signed integer.
    quint32 h = 2166136261u;
    for (const char b : intentId.toUtf8()) {
        h ^= quint8(b);
        h *= 16777619u;
    }
    // The pass time the engine wrote at the end of the intent id ("intent_<node>_<epoch ms>").
    static const QRegularExpression trailing(QStringLiteral("_(\\d{10,16})$"));
    const auto m = trailing.match(intentId);
    const quint64 passUs = m.hasMatch() ? m.captured(1).toULongLong() * 1000u : 0u;
    return QStringLiteral("mrb_") + key + u'_' + intentTag(qint32(h)) + u'_' + QString::number(passUs, 36);
}

QStringList BlueprintRuntimeGatewayService::clientOrderIdMountPrefixes(const QString& mountId)
{
    const QString key = mountKeyOf(mountId);
    if (key.isEmpty())
        return {};
    return {QStringLiteral("mrb_") + key + u'_', QStringLiteral("qv_") + key + u'_'};
}

bool BlueprintRuntimeGatewayService::orderBelongsToMount(const QString& mountId, const JsonObject& row)
{
    const Json* extra = row.if_contains("extra");
    const JsonObject* ex = extra && extra->is_object() ? &extra->get_object() : nullptr;
    const QString owner = firstNonEmptyText({row.if_contains("mountId"), row.if_contains("blueprintMountId"),
                                             ex ? ex->if_contains("mountId") : nullptr,
                                             ex ? ex->if_contains("blueprintMountId") : nullptr});
    if (!owner.isEmpty())
        return owner == mountId;
    const QString cid = firstNonEmptyText({row.if_contains("clientOrderId"), row.if_contains("clOrdId"),
                                           row.if_contains("clientOid"), row.if_contains("orderLinkId"),
                                           row.if_contains("clientAlgoId"), row.if_contains("algoClOrdId")})
                            .toLower();
    for (const QString& p : clientOrderIdMountPrefixes(mountId))
        if (cid.startsWith(p))
            return true;
    return false;
}

namespace {

struct AssetAmount
{
    QString asset;
    double amount = 0;
};

AssetAmount assetAmountOf(const JsonObject& o)
{
    AssetAmount a;
    a.asset = firstPresent({o.if_contains("asset"), o.if_contains("symbol"), o.if_contains("currency")})
                  .value_or(QString())
                  .toUpper();
    a.amount = firstPositive({o.if_contains("amount"), o.if_contains("balance"), o.if_contains("total"),
                              o.if_contains("available"), o.if_contains("equity")});
    return a;
}

// The USDT amount of a balance value: a plain number, a USDT entry, or the first USDT entry of a list.
double usdtBalanceOf(const Json& value)
{
    if (value.is_number() || value.is_string())
        return toDouble(value);
    if (value.is_object()) {
        const AssetAmount a = assetAmountOf(value.get_object());
        return a.amount > 0 && a.asset == u"USDT" ? a.amount : 0;
    }
    if (value.is_array()) {
        for (const Json& e : value.get_array()) {
            if (!e.is_object())
                continue;
            const AssetAmount a = assetAmountOf(e.get_object());
            if (a.amount > 0 && a.asset == u"USDT")
                return a.amount;
        }
    }
    return 0;
}

} // namespace

double BlueprintRuntimeGatewayService::extractAccountBalance(const Json& accountRow)
{
    if (!accountRow.is_object())
        return 0;
    const JsonObject& row = accountRow.get_object();
    // Another asset never stands in for USDT: only the USDT read of "balance" and the account-wide
    // figures, which exchanges report in USDT.
    const double fromBalance = row.contains("balance") ? usdtBalanceOf(row.at("balance")) : 0;
    if (fromBalance > 0)
        return fromBalance;
    return firstPositive({row.if_contains("walletBalance"), row.if_contains("totalWalletBalance"),
                          row.if_contains("equity"), row.if_contains("available")});
}

QString BlueprintRuntimeGatewayService::extractTextByKeys(const Json& value, const QStringList& keys, int depth)
{
    if (depth > 6 || value.is_null())
        return {};
    if (value.is_object()) {
        const JsonObject& o = value.get_object();
        for (const auto& kv : o) {
            const QString k = QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size())).trimmed().toLower();
            if (keys.contains(k)) {
                const QString t = textOf(kv.value()).trimmed();
                if (!t.isEmpty())
                    return t;
            }
        }
        for (const auto& kv : o) {
            const QString t = extractTextByKeys(kv.value(), keys, depth + 1);
            if (!t.isEmpty())
                return t;
        }
        return {};
    }
    if (value.is_array()) {
        for (const Json& e : value.get_array()) {
            const QString t = extractTextByKeys(e, keys, depth + 1);
            if (!t.isEmpty())
                return t;
        }
    }
    return {};
}

qint64 BlueprintRuntimeGatewayService::intervalMs(const QString& interval)
{
    static const QRegularExpression re(QStringLiteral("^(\\d+)\\s*([smhdwM])$"));
    const auto m = re.match(interval.trimmed());
    if (!m.hasMatch())
        return 60000;
    const qint64 n = std::max<qint64>(1, m.captured(1).toLongLong());
    switch (m.captured(2).at(0).unicode()) {
    case 's': return n * 1000;
    case 'm': return n * 60000;
    case 'h': return n * 3600000;
    case 'd': return n * 86400000;
    case 'w': return n * 604800000;
    default: return n * 2592000000LL;
    }
}

QString BlueprintRuntimeGatewayService::normalizeOpenInterestSourceTimeframe(const QString& timeframe)
{
    const QString t = timeframe.trimmed();
    if (t == u"1M")
        return QStringLiteral("1d");
    const QString l = t.toLower();
    if (l == u"1m" || l == u"3m")
        return QStringLiteral("5m");
    if (l == u"8h")
        return QStringLiteral("6h");
    if (l == u"3d" || l == u"1w")
        return QStringLiteral("1d");
    return l;
}

QStringList BlueprintRuntimeGatewayService::futuresModeCandidates(const std::optional<QString>& contractMode,
                                                                  const QString& symbol)
{
    QStringList out;
    auto add = [&](const QString& raw) {
        const QString t = raw.trimmed().toUpper();
        if (t.isEmpty())
            return;
        QString plain;
        for (const QChar c : t)
            if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
                plain.append(c);
        QString mode = t;
        if (plain.contains(u"USDT"))
            mode = QStringLiteral("USDT");
        else if (plain.contains(u"USDC"))
            mode = QStringLiteral("USDC");
        else if (plain.contains(u"COIN") || plain.endsWith(u"USD"))
            mode = QStringLiteral("COIN");
        if (!out.contains(mode))
            out << mode;
    };
    add(contractMode.value_or(QString()));
    add(symbol);
    out << QString();  // any mode
    return out;
}

QString BlueprintRuntimeGatewayService::okxSwapInstId(const QString& symbol)
{
    const QString s = normalizeSymbolPair(symbol);
    for (const char* q : {"USDT", "USDC", "USD"}) {
        const QString quote = QString::fromLatin1(q);
        if (s.endsWith(quote) && s.size() > quote.size())
            return s.left(s.size() - quote.size()) + u'-' + quote + QStringLiteral("-SWAP");
    }
    return {};
}

bool BlueprintRuntimeGatewayService::isNoOpenPositionCloseRejection(const Json& raw, const QString& reason)
{
    const QString r = reason.trimmed().toLower();
    for (const char* k : {"insufficient open positions", "code=1048", "\"code\":1048", "no open position"})
        if (r.contains(QLatin1String(k)))
            return true;
    if (r.contains(QStringLiteral("当前无持仓可平")) || r.contains(QStringLiteral("无可平")))
        return true;
    const QString rawText = raw.is_null() ? QString() : QString::fromStdString(writeJson(raw)).toLower();
    for (const char* k : {"insufficient open positions", "code: 1048", "code=1048", "\"code\":1048"})
        if (rawText.contains(QLatin1String(k)))
            return true;
    return false;
}

void BlueprintRuntimeGatewayService::resetSharedStateForTests()
{
    openInterestCache().clear();
    openInterestInflight().clear();
    pendingIntents().clear();
}

// ---- accounts ----

QList<Json> BlueprintRuntimeGatewayService::storedAccounts() const
{
    if (m_accounts)
        return m_accounts();
    if (auto* accounts = tryFind<ApiAccountService>())
        return accounts->accounts();
    if (auto* orders = tryFind<OrderService>())
        if (orders->accountSource().records)
            return orders->accountSource().records();
    return {};
}

std::optional<Json> BlueprintRuntimeGatewayService::findAccountByKey(const QString& key,
                                                                     const QString& platformHint) const
{
    if (key.trimmed().isEmpty())
        return std::nullopt;
    for (const Json& row : storedAccounts())
        if (AccountKeyUtils::matchesAccount(row, key, platformHint))
            return row;
    return std::nullopt;
}

QString BlueprintRuntimeGatewayService::resolveDefaultActiveAccountKey() const
{
    const QList<Json> rows = storedAccounts();
    if (rows.isEmpty())
        return {};
    QList<Json> candidates;
    for (const Json& r : rows)
        if (r.is_object() && toInt(at(r.get_object(), "status")) == 1)
            candidates << r;
    if (candidates.isEmpty())
        candidates = rows;
    for (const Json& r : candidates)
        if (r.is_object() && toInt(at(r.get_object(), "isDefault")) == 1)
            return AccountKeyUtils::resolve(r);
    return AccountKeyUtils::resolve(candidates.front());
}

// ---- context ----

BlueprintRuntimeGatewayContext BlueprintRuntimeGatewayService::resolveContext(const JsonObject& metadata,
                                                                              const QString& runtimeMode,
                                                                              BlueprintRuntimeState& state) const
{
    // Read where it stands: the metadata outlives the call.
    static const JsonObject none;
    const JsonObject* execution = &none;
    if (const Json* e = metadata.if_contains("execution"); e && !e->is_null()) {
        if (!e->is_object())
            throw std::invalid_argument("metadata \"execution\" must be a map");
        execution = &e->get_object();
    }
    const JsonObject& exec = *execution;
    // A value the state holds already, written alike, stays as it is.
    auto put = [&state](const QString& key, Json v) { state.setUnlessHeld(key, std::move(v)); };
    BlueprintRuntimeGatewayContext c;
    c.runtimeMode = runtimeMode;
    c.backtestInterval =
        normalizeInterval(firstPresent({metadata.if_contains("interval"), exec.if_contains("interval")}).value_or(QString()));

    QString marketMode = QStringLiteral("Futures");
    if (auto* config = tryFind<ConfigService>())
        marketMode = config->marketMode().value();
    const QString market = firstPresent({metadata.if_contains("marketType"), exec.if_contains("marketType"),
                                         metadata.if_contains("type")})
                               .value_or(marketMode)
                               .trimmed()
                               .toLower();
    const bool futures = market == u"futures" || market == u"future";
    c.marketType = futures ? QStringLiteral("futures") : QStringLiteral("spot");

    c.accountKey = firstPresent({metadata.if_contains("accountKey"), exec.if_contains("accountKey"),
                                 state.find(QStringLiteral("context.accountKey"))})
                       .value_or(QString());
    if (c.accountKey.isEmpty())
        c.accountKey = resolveDefaultActiveAccountKey();

    const QString hint = textOf(state.value(QStringLiteral("context.platform"))).trimmed();
    if (const std::optional<Json> account = findAccountByKey(c.accountKey, hint); account && account->is_object())
        c.platform = text(account->get_object(), "platform").toUpper();

    if (futures) {
        const QString mode = firstPresent({metadata.if_contains("contractMode"), metadata.if_contains("mode"),
                                           exec.if_contains("mode")})
                                 .value_or(QString());
        if (!mode.isEmpty())
            c.contractMode = mode.toUpper();
        const double lev = firstPositive({state.find(QStringLiteral("context.mountLeverage")),
                                          state.find(QStringLiteral("risk.mountLeverage")),
                                          state.find(QStringLiteral("context.leverage")),
                                          state.find(QStringLiteral("risk.leverage"))});
        c.leverage = lev > 0 ? std::clamp(lev, 1.0, 125.0) : 1.0;
    }

    if (!c.accountKey.isEmpty())
        put(QStringLiteral("context.accountKey"), jstr(c.accountKey));
    c.mountId = firstPresent({metadata.if_contains("mountId"), exec.if_contains("mountId"),
                              state.find(QStringLiteral("context.mountId"))})
                    .value_or(QString());
    if (!c.mountId.isEmpty())
        put(QStringLiteral("context.mountId"), jstr(c.mountId));
    if (!c.platform.isEmpty())
        put(QStringLiteral("context.platform"), jstr(c.platform));
    put(QStringLiteral("context.interval"), jstr(c.backtestInterval));
    put(QStringLiteral("context.marketType"), jstr(c.marketType));
    put(QStringLiteral("context.leverage"), c.leverage);
    if (c.contractMode && !c.contractMode->trimmed().isEmpty())
        put(QStringLiteral("context.contractMode"), jstr(*c.contractMode));

    const QString own = normalizeSymbolPair(textOf(state.value(QStringLiteral("context.symbol"))));
    if (!own.isEmpty()) {
        put(QStringLiteral("context.symbol"), jstr(own));
    } else {
        const QString m = normalizeSymbolPair(textOf(at(metadata, "symbol")));
        const QString e = normalizeSymbolPair(textOf(at(exec, "symbol")));
        const QString s = !m.isEmpty() ? m : e;
        if (!s.isEmpty())
            put(QStringLiteral("context.symbol"), jstr(s));
    }
    return c;
}

// ---- market snapshot ----

BlueprintRuntimeGatewayService::Payload BlueprintRuntimeGatewayService::Payload::tail(qint64 count) const
{
    const qint64 n = qint64(close.size());
    const qint64 start = count >= 1 && count < n ? n - count : 0;
    auto cut = [start](const auto& list) {
        using L = std::decay_t<decltype(list)>;
        if (list.empty())
            return L{};
        const std::size_t s = std::min<std::size_t>(std::size_t(start), list.size());
        return L(list.begin() + long(s), list.end());
    };
    Payload p;
    p.open = cut(open);
    p.high = cut(high);
    p.low = cut(low);
    p.close = cut(close);
    p.volume = cut(volume);
    p.time = cut(time);
    return p;
}

BlueprintRuntimeGatewayService::Payload BlueprintRuntimeGatewayService::Payload::closedOnly(qint64 intervalLengthMs,
                                                                                            qint64 nowMs) const
{
    if (time.empty() || intervalLengthMs < 1)
        return *this;
    const std::size_t n =
        std::min({open.size(), high.size(), low.size(), close.size(), volume.size(), time.size()});
    Payload p;
    for (std::size_t i = 0; i < n; ++i) {
        if (time[i] + intervalLengthMs > nowMs)
            continue;
        p.open.push_back(open[i]);
        p.high.push_back(high[i]);
        p.low.push_back(low[i]);
        p.close.push_back(close[i]);
        p.volume.push_back(volume[i]);
        p.time.push_back(time[i]);
    }
    return p;
}

JsonObject BlueprintRuntimeGatewayService::Payload::toJson() const
{
    auto arr = [](const auto& list) {
        JsonArray a;
        a.reserve(list.size());
        for (const auto v : list)
            a.emplace_back(v);
        return a;
    };
    return JsonObject{{"open", arr(open)},     {"high", arr(high)},     {"low", arr(low)},
                      {"close", arr(close)},   {"volume", arr(volume)}, {"time", arr(time)}};
}

QString BlueprintRuntimeGatewayService::dataPlatform(const BlueprintRuntimeGatewayContext& context) const
{
    // Candles and prices come from the exchange of the pass's account; a pass without an account
    // reads the active data source.
    const QString own = context.platform.trimmed();
    return TradePlatform::normalizePlatformName(own.isEmpty() ? TradePlatform::activeDataSource() : own);
}

QCoro::Task<BlueprintRuntimeGatewayService::Payload> BlueprintRuntimeGatewayService::fetchOhlcvPayload(
    BlueprintRuntimeGatewayContext context, QString interval, qint64 count, QString symbol, bool closedOnly)
{
    try {
        const QString platform = dataPlatform(context);
        // An exchange without a service gives no candles, never another exchange's.
        if (!TradePlatformRouter::platformNames().contains(platform) || !TradePlatformRouter::isServiceAvailable(platform))
            co_return Payload{};
        TradePlatformService& service = TradePlatformRouter::getService(platform);
        const QString s = normalizeSymbolPair(symbol);
        const int n = int(std::clamp<qint64>(closedOnly ? count + 1 : count, 1, 1500));
        const QString market = context.marketType == u"futures" ? QStringLiteral("Futures") : QStringLiteral("Spot");
        const QString mode = context.contractMode.value_or(QString());
        const QList<KLineEntity> candles = co_await service.fetchKline(s, interval, n, mode, market, {});
        Payload p;
        for (const KLineEntity& k : candles) {
            if (!std::isfinite(k.close) || !(k.close > 0))
                continue;
            auto orClose = [&](double v) { return std::isfinite(v) ? v : k.close; };
            p.open.push_back(orClose(k.open));
            p.high.push_back(orClose(k.high));
            p.low.push_back(orClose(k.low));
            p.close.push_back(k.close);
            p.volume.push_back(std::isfinite(k.volume) ? k.volume : 0);
            p.time.push_back(k.timestamp);
        }
        if (closedOnly)
            p = p.closedOnly(intervalMs(interval), Clock::instance().epochMs());
        co_return p;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[BlueprintGateway] fetchOhlcvSeries failed: " + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << "[BlueprintGateway] fetchOhlcvSeries failed: unknown error";
    }
    co_return Payload{};
}

std::optional<double> BlueprintRuntimeGatewayService::readCachedPrice(const QString& symbol) const
{
    const QString s = normalizeSymbolPair(symbol);
    if (s.isEmpty())
        return std::nullopt;
    if (auto* stream = tryFind<StreamService>()) {
        for (const SymbolModel& row : stream->marketData())
            if (normalizeSymbolPair(row.symbol) == s && row.latestPrice && *row.latestPrice > 0)
                return row.latestPrice;
    }
    if (auto* ws = tryFind<WebSocketStreamService>())
        if (const std::optional<double> p = ws->getLastKlineClose(s); p && *p > 0)
            return p;
    return std::nullopt;
}

JsonObject BlueprintRuntimeGatewayService::buildAccountSnapshot(const BlueprintRuntimeGatewayContext& context,
                                                                const QStringList& symbols) const
{
    const JsonObject flat{{"size", 0.0}, {"side", "flat"}};
    if (context.accountKey.trimmed().isEmpty())
        return JsonObject{{"balance", JsonObject{{"usdt", 0.0}}}, {"position", flat}};
    const std::optional<Json> account = findAccountByKey(context.accountKey);
    const double balance = account ? extractAccountBalance(*account) : 0.0;
    std::optional<JsonObject> position;
    if (auto* orders = tryFind<OrderService>()) {
        std::optional<JsonObject> first;
        for (const OrderRow& row : orders->futuresPositions()) {
            if (!AccountKeyUtils::keysReferToSameAccount(text(row, "accountKey"), context.accountKey, text(row, "platform")))
                continue;
            if (!first)
                first = row;
            if (symbols.contains(normalizeSymbolPair(text(row, "symbol")))) {
                position = row;
                break;
            }
        }
        if (!position && symbols.isEmpty())
            position = first;
    }
    JsonObject pos = flat;
    if (position) {
        const double qty = toDouble(at(*position, "qty"));
        QString side = text(*position, "side").toLower();
        // A row without a side takes it from its position side, else from the sign of its quantity.
        if (side.isEmpty()) {
            const QString leg = positionSideOf(*position);
            side = leg == u"LONG" ? QStringLiteral("buy") : leg == u"SHORT" ? QStringLiteral("sell") : QStringLiteral("flat");
        }
        pos = JsonObject{{"symbol", jstr(normalizeSymbolPair(text(*position, "symbol")))},
                         {"size", std::abs(qty)},
                         {"side", jstr(side)},
                         {"entryPrice", toDouble(at(*position, "openAvgPrice"))},
                         {"unrealizedPnl", toDouble(at(*position, "unrealizedPnl"))}};
    }
    return JsonObject{{"balance", JsonObject{{"usdt", balance}}}, {"position", pos}};
}

QCoro::Task<BlueprintRuntimeMarketSnapshot> BlueprintRuntimeGatewayService::buildMarketSnapshot(
    BlueprintRuntimeGatewayContext context, BlueprintRuntimeDataRequests ohlcvRequests, QStringList symbols)
{
    BlueprintRuntimeMarketSnapshot snap;
    const QStringList syms = normalizedSymbols(symbols);
    if (context.runtimeMode == u"backtest") {
        snap.account = buildAccountSnapshot(context, syms);
        co_return snap;
    }
    // The market list and the kline stream show the active data source: their prices stand for
    // this pass only when that is the pass's own exchange.
    const bool cacheIsOwnExchange = dataPlatform(context) == TradePlatform::activeDataSource();
    if (cacheIsOwnExchange)
        for (const QString& s : syms)
            if (const std::optional<double> p = readCachedPrice(s); p && *p > 0)
                snap.lastPrices.insert(s, *p);
    if (ohlcvRequests.empty())
        ohlcvRequests[context.backtestInterval] = {200};
    const QString keptKey = dataPlatform(context) + u'|' + context.marketType + u'|'
                            + context.contractMode.value_or(QString()) + u'|';
    const qint64 now = Clock::instance().epochMs();
    // Candles no pass asked for in an hour are let go, once a snapshot.
    constexpr qint64 keptForMs = 3'600'000;
    m_keptCandles.removeIf([&](const auto& e) { return now - e.value().usedAtMs > keptForMs; });
    for (const QString& s : syms) {
        std::optional<double> contextLastClose;
        bool contextSeen = false;
        for (const auto& [key, countSet] : ohlcvRequests) {
            const QString interval = normalizeInterval(key);
            std::vector<qint64> counts;
            if (countSet.empty())
                counts.push_back(200);
            for (const qint64 c : countSet)
                pushUnique(counts, std::clamp<qint64>(c, 20, 1500));
            const qint64 largest = *std::max_element(counts.begin(), counts.end());
            const Payload payload = co_await fetchOhlcvPayload(context, interval, largest, s, true);
            if (payload.isEmpty())
                continue;
            if (interval == context.backtestInterval) {
                contextSeen = true;
                contextLastClose = payload.close.back();
            }
            for (const qint64 c : counts) {
                const QString k = BlueprintRuntimeMarketSnapshot::ohlcvKey(s, interval.toLower(), c);
                const KeptCandles& kept = keptCandles(keptKey + k, payload.tail(c), now);
                snap.closeSeries.share(toStd(k), kept.closes);
                snap.ohlcvPayloads.share(toStd(k), kept.payload);
            }
            if (interval == context.backtestInterval && !snap.lastPrices.contains(s))
                snap.lastPrices.insert(s, payload.close.back());
        }
        if (snap.lastPrices.value(s, 0) > 0)
            continue;
        std::optional<double> price = contextLastClose;
        if (!contextSeen) {
            const Payload one = co_await fetchOhlcvPayload(context, context.backtestInterval, 1, s, false);
            if (!one.isEmpty())
                price = one.close.back();
        }
        if (price && *price > 0)
            snap.lastPrices.insert(s, *price);
    }
    snap.account = buildAccountSnapshot(context, syms);
    co_return snap;
}

const BlueprintRuntimeGatewayService::KeptCandles& BlueprintRuntimeGatewayService::keptCandles(const QString& key,
                                                                                            Payload candles,
                                                                                            qint64 nowMs)
{
    KeptCandles& kept = m_keptCandles[key];
    kept.usedAtMs = nowMs;
    if (kept.payload && kept.candles == candles)
        return kept;
    JsonArray closes;
    closes.reserve(candles.close.size());
    for (const double v : candles.close)
        closes.emplace_back(v);
    kept.closes = std::make_shared<const Json>(std::move(closes));
    kept.payload = std::make_shared<const Json>(candles.toJson());
    kept.candles = std::move(candles);
    return kept;
}

// ---- open interest ----

BlueprintRuntimeGatewayService::OpenInterestPayload BlueprintRuntimeGatewayService::OpenInterestPayload::tail(
    qint64 count) const
{
    const std::size_t n = std::min(series.size(), time.size());
    if (n == 0)
        return {};
    const std::size_t c = std::size_t(std::clamp<qint64>(count, 2, 500));
    const std::size_t start = n > c ? n - c : 0;
    OpenInterestPayload p;
    p.series.assign(series.begin() + long(start), series.begin() + long(n));
    p.time.assign(time.begin() + long(start), time.begin() + long(n));
    p.sourceTimeframe = sourceTimeframe;
    return p;
}

QCoro::Task<JsonObject> BlueprintRuntimeGatewayService::buildOpenInterestSnapshot(BlueprintRuntimeGatewayContext context,
                                                                                  BlueprintRuntimeDataRequests requests,
                                                                                  QStringList symbols)
{
    JsonObject out;
    if (context.marketType != u"futures" || requests.empty() || !tryFind<HttpService>())
        co_return out;
    const QStringList syms = normalizedSymbols(symbols);
    for (const QString& s : syms) {
        for (const auto& [key, countSet] : requests) {
            const QString timeframe = normalizeInterval(key);
            std::vector<qint64> counts;
            if (countSet.empty())
                counts.push_back(50);
            for (const qint64 c : countSet)
                pushUnique(counts, std::clamp<qint64>(c, 2, 500));
            const qint64 largest = *std::max_element(counts.begin(), counts.end());
            const OpenInterestPayload payload = co_await fetchOpenInterestPayload(context, largest, s, timeframe);
            if (payload.isEmpty())
                continue;
            for (const qint64 c : counts) {
                const OpenInterestPayload t = payload.tail(c);
                JsonArray series, time;
                for (const double v : t.series)
                    series.emplace_back(v);
                for (const qint64 v : t.time)
                    time.emplace_back(v);
                const QString k = s.toUpper() + u'|' + timeframe.toLower() + u'|' + QString::number(c);
                out[toStd(k)] = JsonObject{{"series", std::move(series)},
                                           {"time", std::move(time)},
                                           {"sourceTimeframe", jstr(t.sourceTimeframe)}};
            }
        }
    }
    co_return out;
}

QCoro::Task<BlueprintRuntimeGatewayService::OpenInterestPayload> BlueprintRuntimeGatewayService::fetchOpenInterestPayload(
    BlueprintRuntimeGatewayContext context, qint64 count, QString symbol, QString timeframe)
{
    QString platform = context.platform.trimmed();
    if (platform.isEmpty())
        if (auto* config = tryFind<ConfigService>())
            platform = config->resolveActiveExchangePlatform().trimmed();
    if (platform.isEmpty())
        co_return OpenInterestPayload{};
    const QString key = platform.toUpper() + u'|' + context.contractMode.value_or(QString()).toUpper() + u'|'
                      + symbol.toUpper() + u'|' + timeframe.toLower();
    const qint64 now = Clock::instance().epochMs();
    std::optional<OpenInterestPayload> cached;
    if (const auto it = openInterestCache().constFind(key); it != openInterestCache().cend()) {
        OpenInterestPayload p{it->series, it->time, it->sourceTimeframe};
        if (now - it->fetchedAtMs <= 15000)
            co_return p.tail(count);
        cached = std::move(p);
    }
    if (const auto it = openInterestInflight().constFind(key); it != openInterestInflight().cend()) {
        const std::shared_ptr<InFlight> shared = it.value();
        co_await shared->done->wait();
        co_return OpenInterestPayload{shared->series, shared->time, shared->sourceTimeframe}.tail(count);
    }
    auto flight = std::make_shared<InFlight>();
    openInterestInflight().insert(key, flight);
    OpenInterestPayload result;
    try {
        result = co_await requestOpenInterestPayload(context.contractMode, count, platform, cached, symbol, timeframe);
    } catch (...) {
        openInterestInflight().remove(key);
        flight->done->fail(std::current_exception());
        throw;
    }
    openInterestInflight().remove(key);
    if (!result.isEmpty())
        openInterestCache().insert(key, CachedOpenInterest{result.series, result.time, result.sourceTimeframe, now});
    else if (cached)
        result = *cached;
    flight->series = result.series;
    flight->time = result.time;
    flight->sourceTimeframe = result.sourceTimeframe;
    flight->done->complete();
    co_return result.tail(count);
}

QCoro::Task<BlueprintRuntimeGatewayService::OpenInterestPayload>
BlueprintRuntimeGatewayService::requestOpenInterestPayload(std::optional<QString> contractMode, qint64 count,
                                                           QString platform, std::optional<OpenInterestPayload> previous,
                                                           QString symbol, QString timeframe)
{
    try {
        std::unique_ptr<MarketInsightDerivativeProvider> provider;
        if (m_providerFactory) {
            provider = m_providerFactory(platform);
        } else {
            // The market-intelligence provider of the exchange, with a Bitget series of its own per request.
            provider = std::make_unique<ExistingMarketInsightDerivativeProvider>(
                [platform] { return platform; }, ExistingMarketInsightDerivativeProvider::catalogueBaseUrl(),
                ExistingMarketInsightDerivativeProvider::httpServiceGet());
        }
        std::vector<MarketInsightDerivativePoint> points;
        if (provider)
            points = co_await provider->fetch(contractMode, int(std::clamp<qint64>(count, 2, 500)),
                                              MarketInsightMarketMode::futures, symbol, timeframe);
        std::map<qint64, double> merged;
        if (previous) {
            const std::size_t n = std::min(previous->series.size(), previous->time.size());
            for (std::size_t i = 0; i < n; ++i)
                merged[previous->time[i]] = previous->series[i];
        }
        for (const MarketInsightDerivativePoint& p : points)
            if (p.timestamp >= 1 && std::isfinite(p.openInterest) && p.openInterest > 0)
                merged[p.timestamp] = p.openInterest;
        OpenInterestPayload out;
        const std::size_t skip = merged.size() > 500 ? merged.size() - 500 : 0;
        std::size_t i = 0;
        for (const auto& [t, v] : merged) {
            if (i++ < skip)
                continue;
            out.time.push_back(t);
            out.series.push_back(v);
        }
        out.sourceTimeframe = normalizeOpenInterestSourceTimeframe(timeframe);
        co_return out;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[BlueprintGateway] fetchOpenInterest failed: " + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << "[BlueprintGateway] fetchOpenInterest failed: unknown error";
    }
    co_return previous.value_or(OpenInterestPayload{});
}

JsonObject BlueprintRuntimeGatewayService::analyzeOpenInterest(const std::vector<double>& values,
                                                               const std::vector<qint64>& times,
                                                               const std::vector<double>& closes,
                                                               const std::vector<qint64>& closeTimes,
                                                               int comparisonPoints, double minimumOiChangePercent,
                                                               double minimumPriceChangePercent) const
{
    return morvi::analyzeOpenInterest(values, times, closes, closeTimes, comparisonPoints, minimumOiChangePercent,
                                      minimumPriceChangePercent);
}

} // namespace morvi
