/*
 * Drives AuthService against a local fake backend, with token parsing and code reading as plain
 * tests and login, restore, refresh and sign-out run through a fixture. The fixture publishes the
 * backend's address in an environment variable, then puts the HTTP client, the session gate and
 * the service into the process-wide registry. The token lives in a file-backed secret store and
 * the user info in an INI file, each in its own temporary directory, so a test can look at either
 * behind the service's back. Replies queued with enqueue are served before the backend's own
 * routes answer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <QSettings>
#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/services/account/auth_service.h"
#include "common/services/http_service.h"
#include "global/service_registry.h"
#include "accounts/account_fixture.h"
#include "support/async_wait.h"
#include "support/fake_backend.h"
#include "support/http_client_setup.h"

using namespace morvi;
using namespace morvi::test;
using Reply = FakeHttpServer::Reply;

namespace {

// GoogleTest builds a new fixture for each test, so directories and backend start fresh. The
// registry and the environment outlive it and have to be undone by hand in TearDown.
class AuthFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp and GoogleTest skips the test body, so no test runs with
        // auth still null.
        ASSERT_TRUE(backend.listen());
        qputenv("MORVI_BACKEND_URL", backend.apiBaseUrl().toUtf8());
        auto& reg = ServiceRegistry::instance();
        putDirectHttpService();
        reg.put<AuthSessionGate>(std::make_unique<AuthSessionGateForwarder>());
        // The registry owns the service and auth only borrows it. A test that removes the service
        // must assign auth again before using it.
        auth = &reg.put(std::make_unique<AuthService>(std::make_unique<FileSecretStore>(secrets.path()), prefsPath()));
    }
    void TearDown() override
    {
        // Runs before the fixture's members are destroyed, so the service goes while its
        // directories and backend still exist.
        ServiceRegistry::instance().reset();
        qunsetenv("MORVI_BACKEND_URL");
    }
    QString prefsPath() const { return prefs.filePath(QStringLiteral("preferences.ini")); }
    // Opens a second store over the same directory, so the answer comes from what was written
    // there and not from the service's memory. With no token kept, the value is empty.
    QString storedToken()
    {
        FileSecretStore store(secrets.path());
        return await(store.read(QString::fromLatin1(AuthService::kTokenKey))).value;
    }
    // Turns the outcome into one comparable string. The marker at the end can't equal an expected
    // error text, so a login that wrongly succeeds fails the comparison and shows why. Exceptions
    // other than LoginError pass through.
    QString loginError(const QString& email, const QString& password)
    {
        try {
            await(auth->login(email, password));
        } catch (const LoginError& e) {
            return e.text;
        }
        return QStringLiteral("<signed in>");
    }

    QTemporaryDir secrets;
    QTemporaryDir prefs;
    FakeBackend backend;
    AuthService* auth = nullptr;
};

} // namespace

TEST(AuthTokens, NormalisesCandidates)
{
    struct Case
    {
        const char* candidate;
        const char* token;
    };
    // A scheme word is dropped in any letter case and paired quotes are removed. Text made of
    // name=value pairs yields only the value of a token-like name: "sid=1; token=abc" gives "abc",
    // while "sid=1; path=/" gives nothing instead of the whole text. Text without pairs, such as
    // "plain", is taken as it is.
    const Case cases[] = {
        {"Bearer abc", "abc"},
        {"BEARER   abc ", "abc"},
        {"\"abc\"", "abc"},
        {"'abc'", "abc"},
        {"\"\"", ""},
        {"sid=1; token=abc", "abc"},
        {"sid=1; path=/", ""},
        {"access_token=xyz", "xyz"},
        {"set-cookie=a=1; auth-token=q", "q"},
        {"plain", "plain"},
        {"  ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AuthService::normalizeTokenCandidate(QString::fromUtf8(c.candidate)), QString::fromUtf8(c.token))
            << c.candidate;
    // A useless first candidate gives way to the next one.
    const JsonObject body = parseJson(R"({"token":"sid=1; path=/","access_token":"t2"})")->as_object();
    EXPECT_EQ(AuthService::resolveToken(body, {}, {}), "t2");
    QMap<QString, QString> headers{{QStringLiteral("x-auth-token"), QStringLiteral("h1")}};
    // With nothing in the body, the token is taken from the response headers, looked up here under
    // a lower-case name.
    EXPECT_EQ(AuthService::resolveToken({}, {}, headers), "h1");

    // The candidate is normalised before the scheme is put in front, so a value that already has
    // it doesn't end up as "Bearer Bearer abc".
    const HttpHeaders h = AuthService::buildAuthHeaders(QStringLiteral(" Bearer abc "));
    EXPECT_EQ(h.value(0).second, "Bearer abc");
    EXPECT_EQ(AuthService::buildAuthHeaders(QStringLiteral("abc")).value(0).second, "Bearer abc");
}

TEST_F(AuthFixture, LoginStoresTheTokenInTheSecretStoreOnly)
{
    ASSERT_TRUE(await(auth->login(backend.userEmail, backend.userPassword)));
    EXPECT_TRUE(auth->isLoggedIn().value());
    EXPECT_EQ(auth->currentAuthToken(), backend.userToken);
    EXPECT_EQ(storedToken(), backend.userToken);
    EXPECT_EQ(JsonRead::str(auth->userInfo().value(), "email"), backend.userEmail);
    EXPECT_FALSE(JsonRead::has(auth->userInfo().value(), "token"));
    QFile prefsFile(prefsPath());
    // The file has to exist and open, because a search in an unread file would find no token and
    // prove nothing.
    ASSERT_TRUE(prefsFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(prefsFile.readAll().contains(backend.userToken.toUtf8()));
    const auto sent = backend.requestsTo(QStringLiteral("/api/auth/login"));
    ASSERT_EQ(sent.size(), 1);
    // The login names the Windows client.
    EXPECT_TRUE(sent[0].body.contains("\"type\":\"Windows\""));

    // Restored at the next start without asking the backend.
    auto& reg = ServiceRegistry::instance();
    // The old service goes first, so the new one starts with empty memory and can only know what
    // the two directories hold. Until the next assignment auth points at a destroyed object.
    reg.remove<AuthService>();
    auth = &reg.put(std::make_unique<AuthService>(std::make_unique<FileSecretStore>(secrets.path()), prefsPath()));
    await(auth->initFromStorage());
    EXPECT_TRUE(auth->isLoggedIn().value());
    EXPECT_EQ(auth->currentAuthToken(), backend.userToken);
    EXPECT_EQ(JsonRead::str(auth->userInfo().value(), "nickname"), "tester");

    await(auth->clearSession());
    EXPECT_FALSE(auth->isLoggedIn().value());
    EXPECT_EQ(storedToken(), QString());
}

TEST_F(AuthFixture, LoginFailuresGiveTheirTextsAndChangeNothing)
{
    struct Case
    {
        const char* what;
        Reply reply;
        QString text;
    };
    // A reply counts as a success only with both a code of 0 and a token: the second row has a
    // token but no code and still fails. The backend's own message wins over the general text and
    // is trimmed, also with status 401. Without a token, the text quotes the reply body unchanged.
    const Case cases[] = {
        {"backend refusal", Reply::json(R"({"code":1001,"msg":" Incorrect email or password "})"),
         QStringLiteral("Incorrect email or password")},
        {"no code, no msg", Reply::json(R"({"data":{"token":"t"}})"), lookUpText(QStringLiteral("login_failed"))},
        {"not JSON", Reply::withStatus(200, "<html>oops</html>"), lookUpText(QStringLiteral("login_failed"))},
        {"401 with a message", Reply::json(R"({"code":401,"msg":"locked"})", 401), QStringLiteral("locked")},
        {"no token", Reply::json(R"({"code":0,"data":{"uid":1}})"),
         lookUpTextWithParams(QStringLiteral("login_response_missing_token"),
                              {{QStringLiteral("body"), QStringLiteral(R"({"code":0,"data":{"uid":1}})")}})},
    };
    for (const Case& c : cases) {
        // One reply is queued for each login, so every row meets its own answer.
        backend.enqueue(QStringLiteral("/api/auth/login"), c.reply);
        EXPECT_EQ(loginError(QStringLiteral("a@b.c"), QStringLiteral("pw")), c.text) << c.what;
        EXPECT_FALSE(auth->isLoggedIn().value()) << c.what;
        EXPECT_EQ(storedToken(), QString()) << c.what;
    }
    // A network failure logs its line with the transport's reason.
    backend.close();
    // The message handler is a plain function pointer, so its lambda can't capture a local list. A
    // static one keeps its contents if the test is repeated in the same process, hence the clear.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        warnings << m;
    });
    const QString text = loginError(QStringLiteral("a@b.c"), QStringLiteral("pw"));
    // Put back before the checks, so later messages no longer land in the list.
    qInstallMessageHandler(previous);
    EXPECT_EQ(text, lookUpText(QStringLiteral("network_unavailable_retry_later")));
    const QString prefix = QStringLiteral("Morvi login request failed at the network layer. method=POST url=")
        + HttpService::backendBaseUrl() + QStringLiteral("/auth/login reason=");
    // Other lines may be logged as well, so the list is searched. The size must exceed the prefix,
    // which demands at least one character of reason after "reason=".
    const auto line = std::find_if(warnings.cbegin(), warnings.cend(), [&](const QString& w) {
        return w.startsWith(prefix) && w.size() > prefix.size();
    });
    EXPECT_NE(line, warnings.cend()) << warnings.join(u'\n').toStdString();
}

TEST_F(AuthFixture, ATokenThatCannotBeKeptFailsTheLogin)
{
    auto& reg = ServiceRegistry::instance();
    reg.remove<AuthService>();
    auth = &reg.put(std::make_unique<AuthService>(std::make_unique<DeadStore>(), prefsPath()));
    const QString text = loginError(backend.userEmail, backend.userPassword);
    // Only the start is compared, which leaves room for details after the general text.
    EXPECT_TRUE(text.startsWith(lookUpText(QStringLiteral("login_failed")))) << text.toStdString();
    EXPECT_FALSE(auth->isLoggedIn().value());
    EXPECT_FALSE(auth->token().value().has_value());
    // User info must not stay behind in the preferences when the token was not kept, or half a
    // session would remain.
    EXPECT_FALSE(QSettings(prefsPath(), QSettings::IniFormat).contains(QString::fromLatin1(AuthService::kUserInfoKey)));
}

TEST(AuthCodes, ReadsTheWholeCode)
{
    // 4294967296 is 2^32, whose low 32 bits are all zero, so a 32-bit read would turn it into 0,
    // the success code. Unreadable values give -1 for the same reason: they must not pass as
    // success. 18446744073709551615 is beyond qint64 and is held at the maximum instead of
    // wrapping to -1.
    const struct
    {
        const char* json;
        qint64 code;
    } cases[] = {
        {"0", 0}, {"4294967296", 4294967296LL}, {"\" 4294967296 \"", 4294967296LL}, {"-3", -3}, {"\"x\"", -1},
        {"null", -1}, {"{}", -1}, {"18446744073709551615", std::numeric_limits<qint64>::max()},
    };
    for (const auto& c : cases) {
        const std::optional<Json> v = parseJson(QByteArray(c.json));
        // An optional holding a JSON null still counts as filled, so the "null" row passes here
        // and only a parse failure stops the test.
        ASSERT_TRUE(v) << c.json;
        EXPECT_EQ(AuthService::toInt(*v), c.code) << c.json;
    }
}

TEST_F(AuthFixture, LoginFindsTheTokenInHeadersAndTheUserInOtherFields)
{
    // The data object is empty on purpose: the token has to come from the header, without its
    // scheme, and the user from the top-level field. The address in the reply, trimmed, replaces
    // the one typed at login.
    Reply r = Reply::json(R"({"code":0,"data":{},"user":{"email":" real@x.io ","uid":9}})");
    r.headers.append(qMakePair(QByteArray("X-Auth-Token"), QByteArray("Bearer hdr-token")));
    backend.enqueue(QStringLiteral("/api/auth/login"), r);
    ASSERT_TRUE(await(auth->login(QStringLiteral("typed@x.io"), QStringLiteral("pw"))));
    EXPECT_EQ(auth->currentAuthToken(), "hdr-token");
    EXPECT_EQ(JsonRead::str(auth->userInfo().value(), "email"), "real@x.io");
    EXPECT_EQ(JsonRead::integer(auth->userInfo().value(), "uid"), 9);
}

TEST_F(AuthFixture, UserInfoRefreshMergesOnlyUsableAnswers)
{
    ASSERT_TRUE(await(auth->login(backend.userEmail, backend.userPassword)));
    // The code is not 0, so the data must be ignored although it looks complete.
    backend.enqueue(QStringLiteral("/api/user/info"), Reply::json(R"({"code":1,"data":{"vipLevel":9}})"));
    EXPECT_FALSE(await(auth->refreshUserInfoNow()));
    EXPECT_FALSE(JsonRead::has(auth->userInfo().value(), "vipLevel"));

    // With no data object the fields are read from the top level, where code and msg belong to the
    // envelope and must not leak into the user info.
    backend.enqueue(QStringLiteral("/api/user/info"), Reply::json(R"({"uid":42,"code":0,"msg":"ok","level":"gold"})"));
    EXPECT_TRUE(await(auth->refreshUserInfoNow()));
    EXPECT_EQ(JsonRead::str(auth->userInfo().value(), "level"), "gold");
    EXPECT_FALSE(JsonRead::has(auth->userInfo().value(), "msg"));
    EXPECT_EQ(JsonRead::str(auth->userInfo().value(), "nickname"), "tester"); // kept

    // The real route checks the signed headers.
    EXPECT_TRUE(await(auth->refreshUserInfoNow()));
    // The queue is empty by now, so this 3 comes from the backend's own route; a 9 would mean the
    // refused answer had been merged.
    EXPECT_EQ(JsonRead::integer(auth->userInfo().value(), "vipLevel"), 3);
    const auto sent = backend.requestsTo(QStringLiteral("/api/user/info"));
    EXPECT_EQ(sent.last().header("authorization"), "Bearer " + backend.userToken.toUtf8());
}

TEST_F(AuthFixture, AnOlderPreferencesTokenMovesToTheSecretStore)
{
    {
        // The block ends before the service reads, so the QSettings destructor has written the
        // token to the file.
        QSettings old(prefsPath(), QSettings::IniFormat);
        old.setValue(QString::fromLatin1(AuthService::kTokenKey), QStringLiteral("legacy-token"));
    }
    await(auth->initFromStorage());
    EXPECT_TRUE(auth->isLoggedIn().value());
    EXPECT_EQ(auth->currentAuthToken(), "legacy-token");
    EXPECT_EQ(storedToken(), "legacy-token");
    QSettings after(prefsPath(), QSettings::IniFormat);
    // The old copy must be gone, otherwise the token would stay readable in the preferences after
    // the move.
    EXPECT_FALSE(after.contains(QString::fromLatin1(AuthService::kTokenKey)));
}

TEST_F(AuthFixture, A401ForTheCurrentTokenSignsOut)
{
    ASSERT_TRUE(await(auth->login(backend.userEmail, backend.userPassword)));
    // The backend now expects another token, so the one the service holds is answered with 401.
    backend.userToken = QStringLiteral("rotated");
    EXPECT_FALSE(await(auth->refreshUserInfoNow()));
    // Signing out may finish after the refresh has returned, so the state is polled up to a limit
    // instead of read once.
    EXPECT_TRUE(spinUntil([&] { return !auth->isLoggedIn().value(); }, 3000));
    EXPECT_EQ(storedToken(), QString());
}
