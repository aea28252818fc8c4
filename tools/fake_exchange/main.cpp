// Synthetic random-walk markets of the five exchanges on loopback, for starting the app against:
//   fake_exchange [--endpoints FILE] [--host 127.0.0.2] [--binance-account KEY:SECRET] [--bybit-account KEY:SECRET]
//                 [--okx-account KEY:SECRET:PASSPHRASE] [--htx-account KEY:SECRET]
//                 [--bitget-account KEY:SECRET:PASSPHRASE]
// The Binance fake also answers the order paths (REST and trading sockets) and keeps a ledger. With a
// Bybit account the Bybit fake answers v5 REST, signed requests and the private socket; with an OKX
// account the OKX fake answers v5 REST, signed requests, the private and business sockets and orders
// (trade-socket operations, REST place, cancel and amend, kept in a ledger by client id); with an
// HTX account the HTX fake answers its REST (signature v2) and the private sockets; with a
// Bitget account the Bitget fake answers v3 REST, signed requests and the private socket (orders too).
//   MORVI_ENDPOINTS_FILE=FILE morvi
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include <QCommandLineParser>
#include <QHash>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

#include <boost/json.hpp>

#include "support/fake_binance.h"
#include "support/fake_bitget.h"
#include "support/fake_bybit.h"
#include "support/fake_exchange.h"
#include "support/fake_htx.h"
#include "support/fake_okx.h"
#include "support/synthetic_klines.h"

using namespace morvi::test;

namespace {

const char* const kBases[] = {"BTC",  "ETH",  "BNB",  "SOL",  "XRP",  "DOGE", "ADA",  "TRX",  "AVAX", "LINK",
                              "DOT",  "MATIC", "LTC", "BCH",  "UNI",  "ATOM", "ETC",  "XLM",  "FIL",  "APT",
                              "ARB",  "OP",   "NEAR", "INJ",  "SUI",  "PEPE", "SHIB", "AAVE", "TON",  "SEI"};
const char* const kIntervals[] = {"1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h", "6h", "8h", "12h", "1d", "3d", "1w"};

qint64 intervalMs(const QString& i)
{
    const qint64 n = i.left(i.size() - 1).toLongLong();
    switch (i.back().unicode()) {
    case 'm': return n * 60'000;
    case 'h': return n * 3'600'000;
    case 'd': return n * 86'400'000;
    default: return n * 7 * 86'400'000;
    }
}

// Prices on a tick of six significant digits, as an exchange lists them (60000 → 0.1, 0.5 → 0.000001).
double onTick(double price)
{
    if (!(price > 0) || !std::isfinite(price))
        return price;
    const double tick = std::pow(10.0, std::floor(std::log10(price)) - 5);
    return std::max(tick, std::round(price / tick) * tick);
}

// One symbol's price walk and its 24-hour figures.
struct Market
{
    QString symbol;
    double price = 0;
    double open24h = 0;
    double high24h = 0;
    double low24h = 0;
    double volume = 0;
    qint64 nextTradeId = 1;
    // The candle of the running interval, per interval and spot or futures, as an exchange keeps it: its open
    // stays, its high only rises and its low only falls until the next interval starts a new one.
    QHash<QString, FakeCandle> live;

    static QString liveKey(const QString& interval, bool futures)
    {
        return interval + (futures ? u'f' : u's');
    }

    // The running candle of `interval` with the current price, a new one when its interval has passed.
    const FakeCandle& liveCandle(const QString& interval, bool futures, qint64 nowMs, QRandomGenerator& rng)
    {
        const qint64 len = intervalMs(interval);
        const qint64 openTime = nowMs / len * len;
        FakeCandle& c = live[liveKey(interval, futures)];
        if (c.openTime != openTime)
            c = FakeCandle{openTime, price, price, price, price, 0};
        c.high = std::max(c.high, price);
        c.low = std::min(c.low, price);
        c.close = price;
        c.volume += rng.generateDouble();
        return c;
    }

    double step(QRandomGenerator& rng)
    {
        const double r = (rng.generateDouble() - 0.5) * 0.002;
        price = onTick(std::max(price * (1 + r), 1e-8));
        high24h = std::max(high24h, price);
        low24h = std::min(low24h, price);
        volume += rng.generateDouble() * 2;
        return price;
    }
};

struct Venue
{
    std::unique_ptr<FakeBinance> binance;  // Binance: signed REST, listen keys and the trading socket too
    std::unique_ptr<FakeBybit> bybit;      // Bybit with an account: v5 REST, signed calls, private socket
    std::unique_ptr<FakeOkx> okx;          // OKX with an account: v5 REST, signed calls, private sockets
    std::unique_ptr<FakeHtx> htx;          // HTX with an account: REST, signature v2, private sockets
    std::unique_ptr<FakeBitget> bitget;    // Bitget with an account: v3 REST, signed calls, private socket
    std::unique_ptr<FakeExchange> own;
    FakeExchange* fake = nullptr;
    std::vector<Market> markets;
};

// Candle pages by their start and end times, as the exchanges answer them: a range reaching past now ends at the
// bar forming now.
FakeHttpServer::Reply restKlines(std::vector<Market>& markets, const FakeHttpServer::Request& r)
{
    const QString symbol = r.query.queryItemValue(QStringLiteral("symbol")).toUpper();
    const QString interval = r.query.queryItemValue(QStringLiteral("interval"));
    const int limit = std::clamp(r.query.queryItemValue(QStringLiteral("limit")).toInt(), 1, 1500);
    Market* market = nullptr;
    for (Market& m : markets)
        if (m.symbol == symbol)
            market = &m;
    if (!market || market->price <= 0 || interval.isEmpty() || interval == u"1M")
        return FakeHttpServer::Reply::json("[]");
    auto timeOf = [&](const char* key) -> std::optional<qint64> {
        bool ok = false;
        const qint64 v = r.query.queryItemValue(QLatin1String(key)).toLongLong(&ok);
        return ok ? std::optional<qint64>(v) : std::nullopt;
    };
    const qint64 len = intervalMs(interval);
    FakeCandle& running = market->live[Market::liveKey(interval, r.path.startsWith(u"/fapi"))];
    const QList<FakeCandle> candles = syntheticKlinePage(symbol, interval, len, market->price,
                                                         QDateTime::currentMSecsSinceEpoch(), limit,
                                                         timeOf("startTime"), timeOf("endTime"), running);
    QStringList rows;
    rows.reserve(candles.size());
    for (const FakeCandle& c : candles)
        rows << QStringLiteral(R"([%1,"%2","%3","%4","%5","%6",%7,"0",1,"0","0","0"])")
                    .arg(c.openTime)
                    .arg(c.open, 0, 'g', 10)
                    .arg(c.high, 0, 'g', 10)
                    .arg(c.low, 0, 'g', 10)
                    .arg(c.close, 0, 'g', 10)
                    .arg(c.volume, 0, 'g', 6)
                    .arg(c.openTime + len - 1);
    return FakeHttpServer::Reply::json((u'[' + rows.join(u',') + u']').toUtf8());
}


// Recent trades of a symbol around its current price, one a second up to now (the shared fake answers every
// symbol at 100, which would put a market's volume profile far from its candles).
FakeHttpServer::Reply restAggTrades(const std::vector<Market>& markets, const FakeHttpServer::Request& r)
{
    const QString symbol = r.query.queryItemValue(QStringLiteral("symbol")).toUpper();
    if (symbol.isEmpty())
        return FakeHttpServer::Reply::json(R"({"code":-1102,"msg":"Mandatory parameter 'symbol' was not sent."})");
    const int limit = std::clamp(r.query.queryItemValue(QStringLiteral("limit")).toInt(), 1, 1000);
    double price = 0;
    for (const Market& m : markets)
        if (m.symbol == symbol)
            price = m.price;
    if (!(price > 0))
        return FakeHttpServer::Reply::json("[]");
    const qint64 last = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    QStringList rows;
    rows.reserve(limit);
    for (int i = limit - 1; i >= 0; --i) {
        const qint64 t = last - qint64(i) * 1000;
        const qint64 id = t / 1000;
        // A slow swing of up to 0.3 % around the price, the same for the same second.
        const double p = onTick(price * (1 + 0.003 * std::sin(double(id % 3600) / 90.0)));
        rows << QStringLiteral(R"({"a":%1,"p":"%2","q":"%3","f":%1,"l":%1,"T":%4,"m":%5})")
                    .arg(id)
                    .arg(p, 0, 'g', 10)
                    .arg(0.1 + double(id % 7) / 10, 0, 'f', 2)
                    .arg(t)
                    .arg(id % 2 ? "true" : "false");
    }
    return FakeHttpServer::Reply::json((u'[' + rows.join(u',') + u']').toUtf8());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback fake exchanges with synthetic markets"));
    parser.addHelpOption();
    QCommandLineOption endpointsOpt(QStringLiteral("endpoints"), QStringLiteral("Endpoints file to write."),
                                    QStringLiteral("file"), QStringLiteral("fake_endpoints.json"));
    QCommandLineOption hostOpt(QStringLiteral("host"), QStringLiteral("Loopback address to bind."),
                               QStringLiteral("address"), QStringLiteral("127.0.0.2"));
    QCommandLineOption accountOpt(QStringLiteral("binance-account"),
                                  QStringLiteral("A Binance API key and secret the fake accepts."),
                                  QStringLiteral("key:secret"));
    QCommandLineOption bybitAccountOpt(QStringLiteral("bybit-account"),
                                       QStringLiteral("A Bybit API key and secret the fake accepts."),
                                       QStringLiteral("key:secret"));
    parser.addOption(endpointsOpt);
    parser.addOption(hostOpt);
    parser.addOption(accountOpt);
    parser.addOption(bybitAccountOpt);
    QCommandLineOption okxAccountOpt(QStringLiteral("okx-account"),
                                     QStringLiteral("An OKX API key, secret and passphrase the fake accepts."),
                                     QStringLiteral("key:secret:passphrase"));
    parser.addOption(okxAccountOpt);
    QCommandLineOption htxAccountOpt(QStringLiteral("htx-account"),
                                     QStringLiteral("An HTX access key and secret key the fake accepts."),
                                     QStringLiteral("key:secret"));
    parser.addOption(htxAccountOpt);
    QCommandLineOption bitgetAccountOpt(QStringLiteral("bitget-account"),
                                        QStringLiteral("A Bitget API key, secret and passphrase the fake accepts."),
                                        QStringLiteral("key:secret:passphrase"));
    parser.addOption(bitgetAccountOpt);
    parser.process(app);

    const QHostAddress host(parser.value(hostOpt));
    if (!host.isLoopback()) {
        qCritical("fake_exchange binds loopback addresses only");
        return 2;
    }
    QRandomGenerator rng(20261227);
    std::vector<Venue> venues;
    for (FakeVenue v : {FakeVenue::Binance, FakeVenue::ByBit, FakeVenue::OKX, FakeVenue::Bitget, FakeVenue::HTX}) {
        Venue venue;
        bool started = false;
        if (v == FakeVenue::Binance) {
            venue.binance = std::make_unique<FakeBinance>();
            started = venue.binance->start(host);
            venue.fake = &venue.binance->market;
            if (const QString account = parser.value(accountOpt); account.contains(u':')) {
                FakeBinance::Account a;
                a.secret = account.section(u':', 1);
                venue.binance->addAccount(account.section(u':', 0, 0), a);
            }
        } else if (const QString account = parser.value(bybitAccountOpt);
                   v == FakeVenue::ByBit && account.contains(u':')) {
            venue.bybit = std::make_unique<FakeBybit>();
            started = venue.bybit->start(host);
            venue.fake = &venue.bybit->market;
            FakeBybit::Account a;
            a.secret = account.section(u':', 1);
            venue.bybit->addAccount(account.section(u':', 0, 0), a);
            // Orders placed against it are reported on the private socket, as Bybit does.
            venue.bybit->pushOrderEvents = true;
        } else if (const QString account = parser.value(okxAccountOpt);
                   v == FakeVenue::OKX && account.count(u':') >= 2) {
            venue.okx = std::make_unique<FakeOkx>();
            started = venue.okx->start(host);
            venue.fake = &venue.okx->market;
            FakeOkx::Account a;
            a.secret = account.section(u':', 1, 1);
            a.passphrase = account.section(u':', 2);
            venue.okx->addAccount(account.section(u':', 0, 0), a);
        } else if (const QString account = parser.value(htxAccountOpt);
                   v == FakeVenue::HTX && account.contains(u':')) {
            venue.htx = std::make_unique<FakeHtx>();
            started = venue.htx->start(host);
            venue.fake = &venue.htx->market;
            FakeHtx::Account a;
            a.secret = account.section(u':', 1);
            venue.htx->addAccount(account.section(u':', 0, 0), a);
        } else if (const QString account = parser.value(bitgetAccountOpt);
                   v == FakeVenue::Bitget && account.count(u':') >= 2) {
            venue.bitget = std::make_unique<FakeBitget>();
            started = venue.bitget->start(host);
            venue.fake = &venue.bitget->market;
            FakeBitget::Account a;
            a.secret = account.section(u':', 1, 1);
            a.passphrase = account.section(u':', 2);
            venue.bitget->addAccount(account.section(u':', 0, 0), a);
        } else {
            venue.own = std::make_unique<FakeExchange>(v);
            venue.fake = venue.own.get();
            started = venue.own->start(host);
        }
        if (!started) {
            qCritical("could not listen on %s", qPrintable(host.toString()));
            return 1;
        }
        double price = 60'000;
        for (const char* base : kBases) {
            Market m;
            m.symbol = QString::fromLatin1(base) + QStringLiteral("USDT");
            m.price = onTick(price * (0.98 + rng.generateDouble() * 0.04));
            m.open24h = onTick(m.price * (0.95 + rng.generateDouble() * 0.1));
            m.high24h = std::max(m.price, m.open24h);
            m.low24h = std::min(m.price, m.open24h);
            m.volume = rng.generateDouble() * 10'000;
            venue.markets.push_back(m);
            price = std::max(price / 2.3, 0.00001);
        }
        if (venue.bybit) {
            QList<FakeTicker> list;
            for (const Market& m : venue.markets)
                list << FakeTicker{m.symbol, m.price, m.open24h, m.high24h, m.low24h, m.volume, m.volume * m.price};
            venue.bybit->spotTickers = list;
            venue.bybit->linearTickers = list;
            venue.bybit->inverseTickers.clear();
        }
        if (venue.okx) {
            QList<FakeTicker> list;
            for (const Market& m : venue.markets)
                list << FakeTicker{m.symbol, m.price, m.open24h, m.high24h, m.low24h, m.volume, m.volume * m.price};
            venue.okx->spotTickers = list;
            venue.okx->swapTickers = list;
        }
        if (venue.htx) {
            QList<FakeTicker> list;
            for (const Market& m : venue.markets)
                list << FakeTicker{m.symbol, m.price, m.open24h, m.high24h, m.low24h, m.volume, m.volume * m.price};
            venue.htx->spotTickers = list;
            venue.htx->swapTickers = list;
            venue.htx->coinTickers.clear();
        }
        if (venue.bitget) {
            QList<FakeTicker> list;
            for (const Market& m : venue.markets)
                list << FakeTicker{m.symbol, m.price, m.open24h, m.high24h, m.low24h, m.volume, m.volume * m.price};
            venue.bitget->spotTickers = list;
            venue.bitget->usdtTickers = list;
            venue.bitget->coinTickers.clear();
        }
        venues.push_back(std::move(venue));
        if (Venue& added = venues.back(); added.bybit) {
            const std::vector<Market>* markets = &added.markets;
            added.bybit->referencePrice = [markets](const QString& symbol) {
                for (const Market& m : *markets)
                    if (m.symbol == symbol)
                        return m.price;
                return 0.0;
            };
        }
    }
    for (Venue& venue : venues) {
        std::vector<Market>* markets = &venue.markets;
        if (venue.okx) {
            venue.okx->referencePrice = [markets](const QString& instId) {
                const QString symbol = instId.section(u'-', 0, 1).remove(u'-');
                for (const Market& m : *markets)
                    if (m.symbol == symbol)
                        return m.price;
                return 0.0;
            };
        }
        if (venue.htx) {
            // "btcusdt" or "BTC-USDT".
            venue.htx->referencePrice = [markets](const QString& code) {
                const QString symbol = code.toUpper().remove(u'-');
                for (const Market& m : *markets)
                    if (m.symbol == symbol)
                        return m.price;
                return 0.0;
            };
        }
        if (venue.bitget) {
            venue.bitget->referencePrice = [markets](const QString& symbol) {
                for (const Market& m : *markets)
                    if (m.symbol == symbol)
                        return m.price;
                return 0.0;
            };
        }
        auto klines = [markets](const FakeHttpServer::Request& r) { return restKlines(*markets, r); };
        auto tickers = [markets](const FakeHttpServer::Request&) {
            QStringList rows;
            for (const Market& m : *markets)
                rows << QStringLiteral(R"({"symbol":"%1","lastPrice":"%2","openPrice":"%3","highPrice":"%4",)"
                                       R"("lowPrice":"%5","volume":"%6","quoteVolume":"%7","priceChangePercent":"%8"})")
                            .arg(m.symbol)
                            .arg(m.price, 0, 'g', 10)
                            .arg(m.open24h, 0, 'g', 10)
                            .arg(m.high24h, 0, 'g', 10)
                            .arg(m.low24h, 0, 'g', 10)
                            .arg(m.volume, 0, 'g', 10)
                            .arg(m.volume * m.price, 0, 'g', 10)
                            .arg((m.price - m.open24h) / m.open24h * 100, 0, 'g', 6);
            return FakeHttpServer::Reply::json((u'[' + rows.join(u',') + u']').toUtf8());
        };
        for (const char* path : {"/api/v3/klines", "/fapi/v1/klines"})
            venue.fake->http().route(QString::fromLatin1(path), klines);
        for (const char* path : {"/api/v3/ticker/24hr", "/fapi/v1/ticker/24hr"})
            venue.fake->http().route(QString::fromLatin1(path), tickers);
        auto aggTrades = [markets](const FakeHttpServer::Request& r) { return restAggTrades(*markets, r); };
        for (const char* path : {"/api/v3/aggTrades", "/fapi/v1/aggTrades"})
            venue.fake->http().route(QString::fromLatin1(path), aggTrades);
    }

    // What the app asks for, so it can be followed while it runs.
    for (Venue& venue : venues) {
        FakeExchange* fake = venue.fake;
        QObject::connect(fake, &FakeExchange::connectionOpened, fake, [fake](int id) {
            qInfo("%s: connection %d on %s", qPrintable(fake->platformName()), id,
                  qPrintable(fake->acceptedPaths().value(id - 1)));
        });
        QObject::connect(fake, &FakeExchange::subscribed, fake, [fake](const QString& topic) {
            qInfo("%s: subscribed %s", qPrintable(fake->platformName()), qPrintable(topic));
        });
    }

    QList<const FakeExchange*> fakes;
    for (const Venue& v : venues)
        fakes << v.fake;
    // The Binance record also names the fake's private sockets.
    boost::json::value endpoints = boost::json::parse(FakeExchange::endpointsFile(fakes).toStdString());
    for (const Venue& v : venues)
        if (v.binance)
            endpoints.as_object()["Binance"] = boost::json::parse(v.binance->endpointsJson().toStdString()).at("Binance");
        else if (v.bybit)
            endpoints.as_object()["ByBit"] = boost::json::parse(v.bybit->endpointsJson().toStdString()).at("ByBit");
        else if (v.okx)
            endpoints.as_object()["OKX"] = boost::json::parse(v.okx->endpointsJson().toStdString()).at("OKX");
        else if (v.htx)
            endpoints.as_object()["HTX"] = boost::json::parse(v.htx->endpointsJson().toStdString()).at("HTX");
        else if (v.bitget)
            endpoints.as_object()["Bitget"] = boost::json::parse(v.bitget->endpointsJson().toStdString()).at("Bitget");
    QFile out(parser.value(endpointsOpt));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCritical("could not write %s", qPrintable(out.fileName()));
        return 1;
    }
    out.write(QByteArray::fromStdString(boost::json::serialize(endpoints)));
    out.close();
    qInfo("endpoints written to %s; start the app with MORVI_ENDPOINTS_FILE=%s", qPrintable(out.fileName()),
          qPrintable(out.fileName()));

    // Candles and trades of the subscribed streams four times a second, tickers every second.
    QTimer fast;
    QObject::connect(&fast, &QTimer::timeout, [&] {
        const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        for (Venue& venue : venues) {
            const auto topics = venue.fake->activeTopics();
            if (topics.empty())
                continue;
            for (Market& m : venue.markets) {
                const double price = m.step(rng);
                for (bool futures : {false, true}) {
                    if (topics.count(FakeFrames::tradeTopic(venue.fake->venue(), m.symbol, futures)))
                        venue.fake->pushTrades(m.symbol, {FakeTrade{m.nextTradeId++, nowMs, price, rng.generateDouble(), rng.bounded(2) == 1}},
                                               futures);
                    for (const char* interval : kIntervals) {
                        if (!topics.count(FakeFrames::klineTopic(venue.fake->venue(), m.symbol, interval, futures)))
                            continue;
                        venue.fake->pushKline(m.symbol, interval,
                                              m.liveCandle(QString::fromLatin1(interval), futures, nowMs, rng), futures);
                    }
                }
            }
        }
    });
    QTimer slow;
    QObject::connect(&slow, &QTimer::timeout, [&] {
        for (Venue& venue : venues) {
            QList<FakeTicker> list;
            for (Market& m : venue.markets) {
                m.step(rng);
                list << FakeTicker{m.symbol, m.price, m.open24h, m.high24h, m.low24h, m.volume, m.volume * m.price};
            }
            venue.fake->pushTickers(list, false);
            venue.fake->pushTickers(list, true);
        }
    });
    fast.start(250);
    slow.start(1000);
    return app.exec();
}
