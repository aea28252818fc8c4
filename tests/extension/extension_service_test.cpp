/*
 * Runs ExtensionService against a fake market backend and checks both the results and the requests
 * that reach the server. The fixture seeds the market, lowers the request deadline and registers a
 * service; the tests then wait for one call after another, with queued replies standing in for the
 * seeded answers where a failure or an odd body is wanted. The backend keeps state between calls,
 * so their order within a test matters. The last test hands JSON straight to the static payload
 * resolvers instead.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "accounts/backend_session.h"
#include "common/i18n/translation.h"
#include "blueprint_app/marketplace/extension_service.h"
#include "support/qstring_printer.h"
#include "support/async_wait.h"

using namespace morvi;
using namespace morvi::test;
using Reply = FakeHttpServer::Reply;

namespace {

class ExtensionClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        session.backend.market.seed(4);
        // The "slow" case has a server that stays silent, so its eight calls rely on this deadline
        // to end; a high value would make that round very long.
        HttpService::to().setRequestDeadline(800);
        // The registry takes ownership of the service, and the fixture keeps just a borrowed
        // pointer to it.
        service = &ServiceRegistry::instance().put(std::make_unique<ExtensionService>());
    }
    void signIn() { session.auth->token().set(QStringLiteral("tok-1")); }

    BackendSession session;
    // Refers to a member of session, so session must stay declared first to be constructed before
    // this binds.
    FakeBackend& backend = session.backend;
    ExtensionService* service = nullptr;
};

} // namespace

TEST_F(ExtensionClient, ReadsEveryEndpointOfTheSeededMarket)
{
    signIn();
    const MarketExtensionSnapshot snapshot = await(service->fetchSnapshot());
    ASSERT_EQ(snapshot.categories.size(), 3u);
    ASSERT_EQ(snapshot.extensions.size(), 4u);
    // Only category ids in the list: the names come from the categories.
    EXPECT_EQ(snapshot.extensions[1].category(), "Grid");

    // The blanks round the id are trimmed before it is used, so this still finds ext-1.
    const auto detail = await(service->fetchExtensionDetail(QStringLiteral(" ext-1 ")));
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->detail.contains("## Grid Bot"));
    EXPECT_EQ(detail->changeLogs.size(), 1u);

    const auto comments = await(service->fetchExtensionComments(QStringLiteral("ext-1")));
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0].replies.size(), 1u);

    const auto info = await(service->fetchExtensionDownloadInfo(QStringLiteral("ext-1")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pid, "ext-1");
    EXPECT_EQ(info->version, "1.0.0");
    EXPECT_TRUE(info->downloadUrl.endsWith("/market/packages/ext-1-1.0.0.qsvb"));

    const auto mine = await(service->fetchInstalledExtensions());
    ASSERT_EQ(mine.size(), 1u);  // the download put it on the user's list
    EXPECT_EQ(mine[0].pid, "ext-1");

    const auto preview = await(service->fetchExtensionBlueprintPreview(QStringLiteral("ext-1")));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->id(), "strategy_ext-1");

    EXPECT_TRUE(await(service->uninstallExtension(QStringLiteral("ext-1"))));
    // The list holds what the server was asked to remove, so this shows that the id arrived, and
    // arrived once, beyond the client merely answering true.
    EXPECT_EQ(backend.market.removals, QStringList{"ext-1"});

    // The four session headers go with every call.
    const auto requests = backend.requestsTo("/api/extend/list");
    // Stops the test here if no request was logged, because last() needs a list that is not empty.
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.last().header("authorization"), "Bearer tok-1");
    EXPECT_EQ(requests.last().header("access-token"), "tok-1");
    EXPECT_EQ(requests.last().header("token"), "tok-1");
}

TEST_F(ExtensionClient, WithoutASessionNoAuthorisationHeadersAreSent)
{
    (void)await(service->fetchMarketExtensions());
    const auto requests = backend.requestsTo("/api/extend/list");
    // Exactly one request is expected, and the assertion also guards the index 0 below.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_FALSE(requests[0].headers.contains("authorization"));
    EXPECT_FALSE(requests[0].headers.contains("token"));
}

TEST_F(ExtensionClient, FailuresGiveEmptyResultsNeverAnError)
{
    signIn();
    const struct
    {
        const char* name;
        Reply reply;
        // A 2xx answer without a "code" confirms a removal or a rating, whatever its body.
        bool confirmsActions = false;
    } cases[] = {
        {"401", Reply::json(R"({"code":401})", 401)},
        {"404", Reply::withStatus(404, "nope")},
        {"503", Reply::withStatus(503, "down")},
        {"malformed", Reply::json("{\"data\": [1, 2"), true},
        {"not json", Reply::withStatus(200, "<html>oops</html>"), true},
        {"slow", Reply::withFault(FakeHttpServer::Fault::silent)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.auth->token().set(QStringLiteral("tok-1"));  // a 401 clears the session
        // Eight paths for the eight calls below, one reply each. A call added below needs its path
        // here too, or it is not given the failure under test.
        for (const char* path : {"/api/extend/list", "/api/extend/category/list", "/api/extend/detail/ext-2",
                                 "/api/extend/comment/list/ext-2", "/api/user/extend/download/ext-2",
                                 "/api/user/extend/blueprint-preview/ext-2", "/api/user/extend/delete/ext-2",
                                 "/api/user/extend/score/save"})
            backend.enqueue(QString::fromLatin1(path), c.reply);
        EXPECT_TRUE(await(service->fetchMarketExtensions()).empty());
        EXPECT_TRUE(await(service->fetchMarketCategories()).empty());
        EXPECT_FALSE(await(service->fetchExtensionDetail(QStringLiteral("ext-2"))));
        EXPECT_TRUE(await(service->fetchExtensionComments(QStringLiteral("ext-2"))).empty());
        EXPECT_FALSE(await(service->fetchExtensionDownloadInfo(QStringLiteral("ext-2"))));
        EXPECT_FALSE(await(service->fetchExtensionBlueprintPreview(QStringLiteral("ext-2"))));
        // The two actions differ from the reads above: for "malformed" and "not json" the reads
        // come back empty, yet the same body confirms the action because the status is 200.
        EXPECT_EQ(await(service->uninstallExtension(QStringLiteral("ext-2"))), c.confirmsActions);
        EXPECT_EQ(await(service->saveExtensionScore(QStringLiteral("x"), QStringLiteral("ext-2"), 3)), c.confirmsActions);
    }
    // Blank ids send nothing.
    backend.clearRequests();
    EXPECT_FALSE(await(service->fetchExtensionDetail(QStringLiteral("  "))));
    EXPECT_FALSE(await(service->saveExtensionScore(QStringLiteral("x"), QStringLiteral(" "), 3)));
    // The log was emptied before the two calls, so finding it still empty shows that they gave up
    // before reaching the server.
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(ExtensionClient, EnvelopeRulesAndScoreBody)
{
    signIn();
    // A code of 401 in the body refuses the removal even though the HTTP status is a success. The
    // text "0" and the number 0.0 both count as code zero, and an empty body carries no code and
    // so confirms.
    const struct
    {
        QByteArray body;
        bool removed;
    } removals[] = {
        {R"({"code":401,"msg":"no"})", false},
        {R"({"code":"0"})", true},
        {"", true},
        {R"({"code":0.0})", true},
    };
    for (const auto& c : removals) {
        backend.enqueue("/api/user/extend/delete/ext-3", Reply::json(c.body));
        EXPECT_EQ(await(service->uninstallExtension(QStringLiteral("ext-3"))), c.removed) << c.body.toStdString();
    }
    // Scores are held to the range 1 to 5: the 9 here is sent as 5 and the 0 below as 1. The
    // comment text is trimmed, and an empty one is still accepted.
    EXPECT_TRUE(await(service->saveExtensionScore(QStringLiteral("  great  "), QStringLiteral("ext-3"), 9)));
    EXPECT_TRUE(await(service->saveExtensionScore(QStringLiteral(""), QStringLiteral("ext-3"), 0)));
    ASSERT_EQ(backend.market.scores.size(), 2);
    EXPECT_EQ(backend.market.scores[0].score, 5);
    EXPECT_EQ(backend.market.scores[0].details, "great");
    EXPECT_EQ(backend.market.scores[1].score, 1);
    const QByteArray body = backend.requestsTo("/api/user/extend/score/save").first().body;
    // Compared byte for byte, so the key order and the compact form count as well. The same id is
    // sent under both extend_pid and pid.
    EXPECT_EQ(body, R"({"extend_pid":"ext-3","pid":"ext-3","score":5,"details":"great"})");
}

TEST_F(ExtensionClient, ListAndObjectShapes)
{
    const std::vector<std::string_view> keys{"data", "list", "rows"};
    // Gives -1 when no list is found, which keeps that case apart from an empty list with size 0.
    auto list = [&](const char* json) {
        const auto found = ExtensionService::resolveListPayload(*parseJson(json), keys);
        return found ? int(found->size()) : -1;
    };
    EXPECT_EQ(list(R"({"data":{"list":[1,2]}})"), 2);
    EXPECT_EQ(list(R"({"data":[1]})"), 1);
    // Neither "result" nor "page" is among the keys, yet the search goes through both to reach
    // "rows". The next case wraps "rows" in four unlisted objects, which is deeper than the search
    // follows.
    EXPECT_EQ(list(R"({"result":{"page":{"rows":[1,2,3]}}})"), 3);
    EXPECT_EQ(list(R"({"a":{"b":{"c":{"d":{"rows":[1]}}}}})"), -1);

    // Two nested objects are merged into one: version 1.1.0 from latest_version replaces the 0.9
    // of extension, while title and pid, which only extension has, are kept.
    const JsonObject merged = ExtensionService::resolveObjectPayload(*parseJson(
        R"({"data":{"extension":{"pid":"p","title":"Ext","version":"0.9"},"latest_version":{"version":"1.1.0","download_url":"https://h/x"}}})"));
    const MarketExtensionDownloadInfo info = MarketExtensionDownloadInfo::fromJson(Json(merged));
    EXPECT_EQ(info.version, "1.1.0");
    EXPECT_EQ(info.downloadUrl, "https://h/x");
    EXPECT_EQ(info.title, "Ext");
    EXPECT_EQ(info.pid, "p");

    // A preview held as JSON text is decoded from the text; nesting is bounded.
    const JsonObject preview = ExtensionService::resolveBlueprintPreviewPayload(
        *parseJson(R"({"data":"{\"id\":\"b\",\"nodes\":[],\"connections\":[]}"})"));
    EXPECT_EQ(JsonRead::str(Json(preview), "id"), "b");
    std::string deep = R"({"id":"b","nodes":[],"connections":[]})";
    // The innermost object is a valid preview, so it is the forty "data" wrappers that make the
    // result empty.
    for (int i = 0; i < 40; ++i)
        deep = R"({"data":)" + deep + "}";
    EXPECT_TRUE(ExtensionService::resolveBlueprintPreviewPayload(*parseJson(deep)).empty());
}
