/*
 * Gives the Bitget end-to-end cases one set of credentials and puts it on both sides: in the fake
 * exchange's accounts and in the app's stored account row. The two must agree, since cases find
 * the app's private connection by this key. The app is pointed at the fakes separately, and the
 * symbol catalogue is handed to the fake backend.
 */
#pragma once

#include <QDir>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

#include "e2e/plain_account_setup.h"
#include "e2e/app_process.h"
#include "support/fake_backend.h"
#include "support/fake_bitget.h"

namespace morvi::e2e {

inline constexpr const char* kBitgetE2EKey = "e2e-bitget-key-0001";
inline constexpr const char* kBitgetE2ESecret = "E2EBITGETSECRET0123456789ABCDEFG";
// The space and ampersand change under URL encoding, unlike the characters of the key and secret.
inline constexpr const char* kBitgetE2EPassphrase = "E2e pass&phrase";

inline void prepareBitgetApp(AppProcess& app, const test::FakeBackend& backend, const test::FakeBitget& bitget)
{
    prepareExchangeApp(app, backend, bitget.endpointsJson());
}

// The case's account at the fake exchange.
inline void addBitgetE2EAccount(test::FakeBitget& bitget)
{
    test::FakeBitget::Account account;
    account.secret = QString::fromLatin1(kBitgetE2ESecret);
    account.passphrase = QString::fromLatin1(kBitgetE2EPassphrase);
    bitget.addAccount(QString::fromLatin1(kBitgetE2EKey), account);
}

// A logged-in Bitget account as an older version stored it (credentials in the plain columns).
inline bool insertPlainBitgetAccount(const AppProcess& app)
{
    return insertPlainAccount(app, QStringLiteral("Bitget"), QString::fromLatin1(kBitgetE2EKey), QString::fromLatin1(kBitgetE2ESecret), QString::fromLatin1(kBitgetE2EPassphrase));
}

// The backend's symbol catalogue of Bitget: the USDT contracts the home board shows.
inline QByteArray bitgetFuturesCatalogue()
{
    QStringList futures;
    int id = 1;
    // Ids run from 1 in list order, so BTC becomes id 1 with symbol BTCUSDT and XRP id 4. The
    // first arg() fills %1, the second every %2.
    for (const char* base : {"BTC", "ETH", "SOL", "XRP"})
        futures << QStringLiteral(R"({"id":%1,"platform":"Bitget","type":"Futures","mode":"USDT","symbol":"%2USDT","prefix":"%2","suffix":"USDT","base_asset":"%2","quote_asset":"USDT","price_place":1,"min_trade":0.001,"max_trade":1000.0,"min_lever":1,"max_lever":125,"extra":"{\"sizeStep\":\"0.001\",\"priceStep\":\"0.1\"}"})")
                       .arg(id++)
                       .arg(QLatin1String(base));
    return QStringLiteral(R"({"code":0,"msg":"success","data":{"futures":[%1],"spot":[]}})").arg(futures.join(u',')).toUtf8();
}

} // namespace morvi::e2e
