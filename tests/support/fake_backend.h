/*
 * Answers the application's own backend API from memory and fixture files, for a single known
 * user. The constructor registers one handler per path, and the handlers read the public members
 * when a request arrives, so a test can change a body, the user or the token at any time after
 * construction. Sign-in hands out userToken, and the user routes then demand that same value in
 * the x-auth-token header.
 */
#pragma once

#include <QMap>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/fake_http_server.h"
#include "support/fake_market.h"
#include "support/test_support.h"

namespace morvi::test {

// The service backend on loopback: /api/exchangeInfo and /api/updater answer with
// recorded-shape bodies; scripted replies (enqueue) still come first.
class FakeBackend : public FakeHttpServer
{
public:
    // Handlers capture this and run later, so the object must outlive the requests it serves. The
    // members' default values are already set when this body runs.
    explicit FakeBackend(QObject* parent = nullptr)
        : FakeHttpServer(parent)
    {
        // The first match wins: a body the test put in exchangeInfo, then the HTX fixture, then an
        // empty list for unknown platforms, then the Binance fixture. Names are case-sensitive, so
        // "binance" gets the empty list.
        route(QStringLiteral("/api/exchangeInfo"), [this](const Request& r) {
            const QString platform = r.query.queryItemValue(QStringLiteral("platform"));
            if (exchangeInfo.contains(platform))
                return Reply::json(exchangeInfo.value(platform));
            if (platform == QLatin1String("HTX"))
                return Reply::json(fixture(QStringLiteral("backend_exchange_info_htx.json")));
            if (platform != QLatin1String("Binance"))
                return Reply::json(R"({"code":0,"msg":"success","data":{"futures":[],"spot":[]}})");
            return Reply::json(fixture(QStringLiteral("backend_exchange_info_binance.json")));
        });
        route(QStringLiteral("/api/updater"),
              [](const Request&) { return Reply::json(fixture(QStringLiteral("backend_updater_windows.json"))); });
        // Sign-in: the registered user gets a token in "data"; others the backend's refusal.
        route(QStringLiteral("/api/auth/login"), [this](const Request& r) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            // Both fields must match exactly. A body that isn't a JSON object yields empty strings
            // here. The refusal is told by code 1001 in the body, whereas the token routes pass
            // status 401.
            if (body.value(QStringLiteral("email")).toString() != userEmail
                || body.value(QStringLiteral("password")).toString() != userPassword)
                return Reply::json(R"({"code":1001,"msg":"Incorrect email or password","data":null})");
            // The two-argument arg() fills both places in one pass, so a "%2" inside the token
            // stays as it is. Values go in without JSON escaping and must not contain quotes.
            return Reply::json(QStringLiteral(R"({"code":0,"msg":"success","data":{"token":"%1","uid":42,"email":"%2","nickname":"tester"}})")
                                   .arg(userToken, userEmail)
                                   .toUtf8());
        });
        // Checks the token and nothing else; the feedback sent is neither inspected nor stored.
        route(QStringLiteral("/api/user/feedback"), [this](const Request& r) {
            if (r.header("x-auth-token") != userToken.toUtf8())
                return Reply::json(R"({"code":401,"msg":"unauthorized"})", 401);
            return Reply::json(R"({"code":0,"msg":"success","data":null})");
        });
        const std::pair<const char*, QByteArray FakeBackend::*> invitation[] = {
            {"/api/user/invitation-rewards", &FakeBackend::invitationRewardsBody},
            {"/api/user/invite-records", &FakeBackend::inviteRecordsBody},
            {"/api/user/commission-records", &FakeBackend::commissionRecordsBody},
        };
        for (const auto& [path, body] : invitation) {
            // Captures the pointer to member, not the bytes, so a body replaced later is the one
            // served.
            route(QString::fromLatin1(path), [this, body = body](const Request& r) {
                if (r.header("x-auth-token") != userToken.toUtf8())
                    return Reply::json(R"({"code":401,"msg":"unauthorized"})", 401);
                return Reply::json(this->*body);
            });
        }
        route(QStringLiteral("/api/user/info"), [this](const Request& r) {
            if (r.header("x-auth-token") != userToken.toUtf8())
                return Reply::json(R"({"code":401,"msg":"unauthorized"})", 401);
            return Reply::json(QStringLiteral(R"({"code":0,"msg":"success","data":{"uid":42,"email":"%1","vipLevel":3}})")
                                   .arg(userEmail)
                                   .toUtf8());
        });
    }

    // The referral programme of the one user; the bodies can be replaced per test.
    QByteArray invitationRewardsBody =
        R"({"code":0,"msg":"success","data":{"invite_code":"MORVI42","invite_link":"","invited_count":"12","total_commission":"35.5","current_commission":"4.25"}})";
    // Mixes a numeric uid, a string uid, empty fields and an entry that is no object, so the
    // reader has to cope with each.
    QByteArray inviteRecordsBody =
        R"({"code":0,"msg":"success","data":{"records":{"data":[{"uid":1001,"registration_time":"2026-11-02 09:15:00","subscription_level":"pro"},{"uid":"1002","registration_time":"","subscription_level":""},"not a record"]}}})";
    // The second record has an empty amount and lacks currency and created_at.
    QByteArray commissionRecordsBody =
        R"({"code":0,"msg":"success","data":{"data":[{"payer_user_id":1001,"commission_amount":"3.10","currency":"USDT","created_at":"2026-12-01 10:00:00"},{"payer_user_id":1002,"commission_amount":""}]}})";

    // The one user the fake knows.
    // /api/exchangeInfo bodies by platform, answered instead of the defaults.
    QMap<QString, QByteArray> exchangeInfo;
    QString userEmail = QStringLiteral("trader@example.com");
    QString userPassword = QStringLiteral("correct-horse");
    // Changing this after a sign-in makes the token the client holds stale, and its next user
    // request gets 401.
    QString userToken = QStringLiteral("tok-7f3a9c2e51");

    // The marketplace endpoints (empty until seeded or given entries).
    FakeMarket market{*this};

    // "http://127.0.0.2:<port>/api", for MORVI_BACKEND_URL.
    QString apiBaseUrl() const { return baseUrl() + QStringLiteral("/api"); }

    // A file that can't be opened gives an empty body, not an error, so a misspelt name shows up
    // as an empty reply.
    static QByteArray fixture(const QString& name)
    {
        QFile f(supportDir() + QStringLiteral("/fixtures/") + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace morvi::test
