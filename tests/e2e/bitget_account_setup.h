#pragma once

#include <QDir>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "e2e/plain_account_setup.h"
#include "e2e/app_process.h"
#include "support/fake_backend.h"
#include "support/fake_bitget.h"

namespace morvi::e2e {

inline constexpr const char* kBitgetE2EKey = "e2e-bitget-key-0001";
inline constexpr const char* kBitgetE2ESecret = "E2EBITGETSECRET0123456789ABCDEFG";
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

} // namespace morvi::e2e
