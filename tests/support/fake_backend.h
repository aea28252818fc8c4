#pragma once

#include <QFile>

#include "support/fake_http_server.h"

namespace morvi::test {

// The service backend on loopback: /api/exchangeInfo and /api/updater answer with
// recorded-shape bodies; scripted replies (enqueue) still come first.
class FakeBackend : public FakeHttpServer
{
public:
    explicit FakeBackend(QObject* parent = nullptr)
        : FakeHttpServer(parent)
    {
        route(QStringLiteral("/api/exchangeInfo"), [](const Request& r) {
            if (r.query.queryItemValue(QStringLiteral("platform")) != QLatin1String("Binance"))
                return Reply::json(R"({"code":0,"msg":"success","data":{"futures":[],"spot":[]}})");
            return Reply::json(fixture(QStringLiteral("backend_exchange_info_binance.json")));
        });
        route(QStringLiteral("/api/updater"),
              [](const Request&) { return Reply::json(fixture(QStringLiteral("backend_updater_windows.json"))); });
    }

    // "http://127.0.0.2:<port>/api", for MORVI_BACKEND_URL.
    QString apiBaseUrl() const { return baseUrl() + QStringLiteral("/api"); }

    static QByteArray fixture(const QString& name)
    {
        QFile f(QStringLiteral(MORVI_TEST_SUPPORT_DIR "/fixtures/") + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace morvi::test
