/*
 * Checks how an API key check is recorded on the logged-in account and how an exchange's reply
 * becomes text for the user. A fake exchange, bound to the platform router as Binance, gives a
 * scripted answer, and the outcome is read back from both the database row and the cached list.
 * The remaining tests call the text functions directly with tables of messages and replies.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "accounts/account_fixture.h"
#include "common/i18n/translation.h"
#include "common/services/account/api_key_verify_service.h"
#include "common/services/account/key_check_reason.h"
#include "common/services/market/trade_platform_router.h"
#include "support/fake_exchange_service.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// The exchange's answer to the permission check, in Binance's flag shape; throws for an exchange failure.
class PermissionAnswer final : public NullExchangeService
{
public:
    // Must be set before a check runs: calling an empty std::function throws
    // std::bad_function_call, which would look like an exchange failure.
    std::function<Json()> answer;
    // Keeps the key of each call, so a test can tell both which key was used and how often the
    // exchange was asked.
    QStringList keys;
    QCoro::Task<Json> verifyApiPermissions(QString key, QString, QString) override
    {
        keys.append(key);
        // If answer throws, the coroutine passes the exception on to whoever awaits the task, just
        // as a failed request would.
        co_return answer();
    }
};

// With message left at nullptr the field is absent from the reply, which is not the same as an
// empty message.
Json flags(bool spot, bool futures, bool withdrawals, const char* message = nullptr)
{
    JsonObject o;
    o["enableSpotAndMarginTrading"] = spot;
    o["enableFutures"] = futures;
    o["enableWithdrawals"] = withdrawals;
    if (message)
        o["message"] = message;
    return Json(std::move(o));
}

// Binds the fake for the lifetime of this object. The router keeps a lambda that points into it,
// so the destructor has to unbind before the exchange member is gone.
struct BoundExchange
{
    PermissionAnswer exchange;
    BoundExchange()
    {
        TradePlatformRouter::bindService(QStringLiteral("Binance"),
                                         [this] { return static_cast<TradePlatformService*>(&exchange); });
    }
    ~BoundExchange() { TradePlatformRouter::unbindService(QStringLiteral("Binance")); }
};

} // namespace

TEST_F(AccountStoreFixture, KeyCheckRecordsTheOutcomeOnTheCurrentAccount)
{
    struct Case
    {
        const char* what;
        std::function<Json()> answer;
        const char* message;
        int status;
    };
    // Status falls to 0 only for the refused futures permission, whose message is also trimmed.
    // The third message contains the word permission but reports a timeout, so status stays 1. In
    // the last case there is no reply at all: message and status keep their old values and only
    // the time is written.
    const Case cases[] = {
        {"all permissions", [] { return flags(true, true, false); }, "", 1},
        {"no futures permission",
         [] { return flags(true, false, false, " Futures trading permission is not enabled "); },
         "Futures trading permission is not enabled", 0},
        {"a timeout that mentions a permission keeps the status",
         [] { return flags(false, true, false, "Permission check timed out"); }, "Permission check timed out", 1},
        {"the exchange fails: only the time changes", []() -> Json { throw std::runtime_error("boom"); }, "earlier", 1},
    };
    await(service->saveAccountAndCache(kKey, {}, kSecret, QStringLiteral("main"), QStringLiteral("Binance")));
    BoundExchange bound;
    ApiKeyVerifyService verify;
    for (const Case& c : cases) {
        // Writes directly to the table, so the cache has to be loaded again afterwards. The text
        // 'earlier' and the empty time make it visible whether a check changed the message and
        // whether it set the time.
        exec(QStringLiteral("UPDATE api_accounts SET message = 'earlier', status = 1, last_checked_at = ''"));
        await(service->initAccountCache(false));
        bound.exchange.keys.clear();
        bound.exchange.answer = c.answer;
        await(verify.checkCurrentAccount());
        // Exactly one call, made with the real key although the cached list carries none: the
        // check loads the credentials itself.
        EXPECT_EQ(bound.exchange.keys, QStringList{kKey}) << c.what;
        const ApiAccount row = rows()[0];
        EXPECT_EQ(row.message, QString::fromUtf8(c.message)) << c.what;
        EXPECT_EQ(row.status, c.status) << c.what;
        EXPECT_FALSE(row.lastCheckedAt.isEmpty()) << c.what;
        // The row and the cached entry must agree, or the list would show an old result until the
        // next load.
        const Json cached = service->accounts()[0];
        EXPECT_EQ(JsonRead::str(cached, "message"), QString::fromUtf8(c.message)) << c.what;
        EXPECT_EQ(JsonRead::integer(cached, "status"), c.status) << c.what;
    }
}

TEST_F(AccountStoreFixture, KeyCheckWithoutACurrentAccountChecksNothing)
{
    BoundExchange bound;
    // The fake would grant everything if it were asked, so an empty key list means that no request
    // was made, not that one failed.
    bound.exchange.answer = [] { return flags(true, true, false); };
    ApiKeyVerifyService verify;
    await(verify.checkCurrentAccount());
    EXPECT_TRUE(bound.exchange.keys.isEmpty());
}

TEST(ApiKeyVerify, TellsPermissionMessagesFromConnectionProblems)
{
    struct Case
    {
        const char* text;
        bool permission;
    };
    // Connection wording wins over permission wording: "API key has no permission" is true, but
    // "Network error, no permission" is false. Blank text is false too.
    const Case cases[] = {
        {"Futures trading permission is not enabled", true},
        {"API key has no permission", true},
        {"Access denied", true},
        {"合约交易权限未开启", true},
        {"Network error, no permission", false},
        {"Permission request timed out", false},
        {"连接失败", false},
        {"Invalid signature", false},
        {"  ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApiKeyVerifyService::isPermissionMessage(QString::fromUtf8(c.text)), c.permission) << c.text;
}

TEST(KeyCheckReason, NamesTheExchangesCodeAndMessageTranslatedWhereKnown)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* platform;
        QByteArray reply;
        const char* knownKey;  // nullptr: a code the app does not know
        // The part that must appear in either language: "code: message", or the message alone when
        // the reply has no code.
        const char* detail;
    };
    // The replies differ in field names and in whether the code is a number or a string. HTX sends
    // the same err-code for a wrong access key and for an expired timestamp, so there the message
    // has to decide which reason is shown.
    const Case cases[] = {
        {"Binance", R"({"code":-1022,"msg":"Signature for this request is not valid."})", "key_check_signature_invalid",
         "-1022: Signature for this request is not valid."},
        {"Binance", R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})",
         "key_check_key_ip_or_permission_refused", "-2015: Invalid API-key, IP, or permissions for action."},
        {"Bybit", R"({"retCode":10004,"retMsg":"error sign!","result":{}})", "key_check_signature_invalid", "10004: error sign!"},
        {"Bybit", R"({"retCode":10010,"retMsg":"Unmatched IP"})", "key_check_ip_not_allowed", "10010: Unmatched IP"},
        {"OKX", R"({"code":"50111","msg":"Invalid OK-ACCESS-KEY.","data":[]})", "key_check_api_key_invalid",
         "50111: Invalid OK-ACCESS-KEY."},
        {"Bitget", R"({"code":"40012","msg":"apikey/password is incorrect"})", "key_check_passphrase_invalid",
         "40012: apikey/password is incorrect"},
        {"HTX", R"({"status":"error","err-code":"api-signature-not-valid","err-msg":"Signature not valid: Incorrect Access key [Access key错误]"})",
         "key_check_api_key_invalid", "api-signature-not-valid: Signature not valid: Incorrect Access key [Access key错误]"},
        {"HTX", R"({"status":"error","err-code":"api-signature-not-valid","err-msg":"Signature not valid: Timestamp expired"})",
         "key_check_timestamp_refused", "api-signature-not-valid: Signature not valid: Timestamp expired"},
        {"OKX", R"({"code":"51000","msg":"Parameter error"})", nullptr, "51000: Parameter error"},
        {"Bybit", R"({"retMsg":"only words"})", nullptr, "only words"},
    };
    for (const char* locale : {"en_US", "zh_CN"}) {
        const QStringList parts = QString::fromLatin1(locale).split(u'_');
        // The locale is shared state and is read when the text is built, so it has to be set
        // before fromReply is called.
        TranslationHost::current().setLocale(AppLocale{parts[0], parts[1]});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.reply.toStdString());
            const QString platform = QString::fromLatin1(c.platform);
            const QString text = KeyCheckReason::fromReply(platform, parseJson(c.reply)->as_object());
            const TextParams params{{QStringLiteral("platform"), platform}, {QStringLiteral("detail"), QString::fromUtf8(c.detail)}};
            // A known code puts its translated reason into a sentence together with platform and
            // detail. An unknown one uses a sentence without a reason.
            if (c.knownKey) {
                EXPECT_EQ(text, lookUpTextWithParams(QStringLiteral("key_check_refused_known"),
                                                     TextParams(params) << qMakePair(QStringLiteral("reason"),
                                                                                     lookUpText(QString::fromLatin1(c.knownKey)))));
            } else {
                EXPECT_EQ(text, lookUpTextWithParams(QStringLiteral("key_check_refused_by_exchange"), params));
            }
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.detail)));
        }
    }
    // The loop above builds its expectation from the same translation tables and would not notice
    // wrong wording there; these literal sentences do.
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("zh"), QStringLiteral("CN")});
    EXPECT_EQ(KeyCheckReason::fromReply(QStringLiteral("Binance"), parseJson(R"({"code":-1022,"msg":"bad"})")->as_object()),
              QStringLiteral("签名校验失败：请确认 API Secret 与该密钥匹配（Binance -1022: bad）"));
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    EXPECT_EQ(KeyCheckReason::fromReply(QStringLiteral("Binance"), parseJson(R"({"code":-1022,"msg":"bad"})")->as_object()),
              QStringLiteral("The signature was refused: check that the API secret belongs to this key (Binance -1022: bad)"));
    // Nothing to say: the plain failure text.
    EXPECT_EQ(KeyCheckReason::fromReply(QStringLiteral("OKX"), boost::json::object()), lookUpText(QStringLiteral("verify_failed")));
}
