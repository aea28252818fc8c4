/*
 * Exercises HttpService against a fake server: headers, body shapes, errors, retries, timeouts,
 * size limits and the clearing of a session. A typical test queues or routes a reply, awaits a
 * call and then looks at both the result and the requests the server recorded. Failures come back
 * in two ways: a lost or silent connection gives a response with status 0 and an error text,
 * whereas a bad status, an oversized body or a cancel raises HttpRequestError. The locale is
 * process-wide state, so the tests that set it clear it again.
 */
#include "http/http_test_fixture.h"

#include <QTimer>

#include "common/i18n/translation.h"
#include "support/refused_port.h"

using namespace morvi;
using namespace morvi::test;
using Reply = FakeHttpServer::Reply;
using Fault = FakeHttpServer::Fault;

namespace {

// Stands in for the session: it hands out whatever token the test sets and counts the clears
// instead of logging anyone out.
class FakeAuth final : public AuthSessionGate
{
public:
    QString token;
    int clears = 0;
    QString currentAuthToken() const override { return token; }
    QCoro::Task<void> clearSession() override
    {
        ++clears;
        co_return;
    }
};

} // namespace

TEST_F(HttpFixture, ExchangeRequestsCarryOnlyTheDefaultHeaderBackendOnesAllEight)
{
    server.route("/fapi/v1/ping", [](const auto&) { return Reply::json("{}"); });
    server.route("/api/updater", [](const auto&) { return Reply::json("{}"); });
    TranslationHost::current().setLocale(AppLocale{"ko", "KR"});

    await(http->get(url("/fapi/v1/ping")));
    await(http->get(url("/api/updater"), {.headers = {{"x-locale", "custom"}}}));
    // Cleared before the first assertion, because a failing ASSERT leaves the test at once and
    // would otherwise pass the Korean locale on to later tests.
    TranslationHost::current().clear();

    ASSERT_EQ(server.requests().size(), 2);
    const auto& exchange = server.requests()[0];
    EXPECT_EQ(exchange.header("content-type"), "application/json");
    // An exchange gets no client or locale details; these belong to requests for the app's own
    // backend.
    for (const char* h : {"x-locale", "x-language", "x-client-os", "x-client-version"})
        EXPECT_FALSE(exchange.headers.contains(h)) << h;

    const auto& backend = server.requests()[1];
    EXPECT_EQ(backend.header("x-locale"), "custom");  // the caller's header wins
    EXPECT_EQ(backend.header("x-language"), "ko-KR");
    EXPECT_EQ(backend.header("accept-language"), "ko-KR,ko;q=0.9,en;q=0.8");
    EXPECT_FALSE(backend.header("x-client-os").isEmpty());
    EXPECT_EQ(backend.header("x-client-version"), "unknown");  // no app info registered
    EXPECT_EQ(backend.header("x-client-version-name"), "unknown");
    EXPECT_EQ(backend.header("x-client-build"), "unknown");
    EXPECT_TRUE(backend.headers.contains("x-client-os-version"));
}

TEST_F(HttpFixture, BackendDetectionComparesOriginAndPathPrefix)
{
    const QString base = server.baseUrl();
    struct Case
    {
        QString url;
        bool backend;
    };
    // The prefix ends at a path segment: /api and /api/updater match, /apix does not. The last two
    // have a fitting path but another origin, so the path alone is not enough.
    const Case cases[] = {
        {base + "/api", true},
        {base + "/api/", true},
        {base + "/api/updater", true},
        {base + "/apix", false},
        {base.toUpper().replace("HTTP", "http") + "/api/x", true},
        {"https://fapi.binance.com/api/v3/time", false},
        {"http://127.0.0.2:1/api/updater", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpService::isAppBackendRequest(c.url, c.url), c.backend) << c.url.toStdString();
    // A bare path counts as backend when it starts with a slash, and the space in front of it is
    // ignored. Without the slash it does not count.
    EXPECT_TRUE(HttpService::isAppBackendRequest(" /auth/login", "/auth/login"));
    EXPECT_FALSE(HttpService::isAppBackendRequest("auth/login", "auth/login"));
}

TEST(HttpHeaders, LocaleHeadersFollowTheCurrentLocale)
{
    struct Case
    {
        std::optional<AppLocale> locale;
        const char* xLocale;
        const char* xLanguage;
        const char* accept;
    };
    // No locale falls back to en-US. Chinese sends zh_CN as x-locale even for TW, while x-language
    // keeps zh-TW. English needs no extra en fallback in the accept value, and a locale without a
    // country is sent as the language alone.
    const Case cases[] = {
        {std::nullopt, "en", "en-US", "en-US,en;q=0.9"},
        {AppLocale{"en", "US"}, "en", "en-US", "en-US,en;q=0.9"},
        {AppLocale{"zh", "TW"}, "zh_CN", "zh-TW", "zh-TW,zh;q=0.9,en;q=0.8"},
        {AppLocale{"ko", "KR"}, "ko", "ko-KR", "ko-KR,ko;q=0.9,en;q=0.8"},
        {AppLocale{"pt", ""}, "pt", "pt", "pt,pt;q=0.9,en;q=0.8"},
    };
    for (const auto& c : cases) {
        TranslationHost::current().setLocale(c.locale);
        const HttpHeaders h = HttpService::localeHeaders();
        // The headers are read by position, so localeHeaders must keep this order.
        EXPECT_EQ(h.value(0).second, c.xLocale);
        EXPECT_EQ(h.value(1).second, c.xLanguage);
        EXPECT_EQ(h.value(2).second, c.accept);
    }
    TranslationHost::current().clear();
}

TEST_F(HttpFixture, ShapesOfDataAndEmptyAnswers)
{
    // Queued twice because two requests below read the path, each with another shape.
    server.enqueue("/list", Reply::json("[1,2]"));
    server.enqueue("/list", Reply::json("[1,2]"));
    server.enqueue("/text", Reply::withStatus(200, "pong"));
    server.enqueue("/quoted", Reply::json("\"abc\""));
    server.enqueue("/object-as-text", Reply::json("{\"a\":1}"));
    server.enqueue("/none", Reply::withStatus(204));

    auto asObject = await(http->get(url("/list"), {.shape = HttpDataShape::object}));
    EXPECT_EQ(asObject.statusCode, 200);
    // A list where an object was asked for is no error: the status stays 200 and only data is left
    // empty, so callers must check data before using it.
    EXPECT_FALSE(asObject.data.has_value());
    auto asList = await(http->get(url("/list"), {.shape = HttpDataShape::list}));
    EXPECT_EQ(asList.data->as_array().size(), 2u);
    auto text = await(http->get(url("/text")));
    EXPECT_EQ(*text.data, Json("pong"));  // text that is no JSON is kept as text
    auto quoted = await(http->get(url("/quoted"), {.shape = HttpDataShape::text}));
    // With the text shape a JSON string loses its quotes, whereas an object, as the next case
    // shows, is handed over as its raw text.
    EXPECT_EQ(*quoted.data, Json("abc"));
    auto objectText = await(http->get(url("/object-as-text"), {.shape = HttpDataShape::text}));
    EXPECT_EQ(*objectText.data, Json("{\"a\":1}"));
    auto none = await(http->get(url("/none")));
    EXPECT_EQ(none.statusCode, 204);
    EXPECT_FALSE(none.data.has_value());
    EXPECT_TRUE(none.body.isEmpty());
    EXPECT_EQ(none.headers.value("connection"), "close");
}

TEST_F(HttpFixture, QueryValuesArriveAsGiven)
{
    server.route("/q", [](const auto&) { return Reply::json("{}"); });
    // The values hold characters with a meaning in a query: an unescaped & would split the value
    // and a + can be read as a space. The parameter already in the URL must survive next to the
    // added ones.
    await(http->get(url("/q?fixed=1"), {.query = {{"sig", "a+b/c=="}, {"text", "x y&z"}, {"sym", "BTC-USDT"}}}));
    ASSERT_EQ(server.requests().size(), 1);
    const auto& q = server.requests()[0].query;
    EXPECT_EQ(q.queryItemValue("fixed"), "1");
    // FullyDecoded is needed because Qt's default decoding may leave some percent escapes in
    // place.
    EXPECT_EQ(q.queryItemValue("sig", QUrl::FullyDecoded), "a+b/c==");
    EXPECT_EQ(q.queryItemValue("text", QUrl::FullyDecoded), "x y&z");
    EXPECT_EQ(q.queryItemValue("sym"), "BTC-USDT");
}

TEST_F(HttpFixture, PostSendsCompactJsonInMapOrder)
{
    server.route("/order", [](const auto&) { return Reply::json("{\"ok\":true}"); });
    JsonObject body;
    body["symbol"] = "BTCUSDT";
    body["qty"] = 0.5;
    body["side"] = "BUY";
    await(http->post(url("/order"), body));
    await(http->post(url("/order"), Json("raw=text&a=1")));
    ASSERT_EQ(server.requests().size(), 2);
    // The members go out in the order they were added; sorted by name, qty would come first. There
    // are no spaces between them.
    EXPECT_EQ(server.requests()[0].body, R"({"symbol":"BTCUSDT","qty":0.5,"side":"BUY"})");
    // A JSON string as body is sent as its bare characters, without quotes around it.
    EXPECT_EQ(server.requests()[1].body, "raw=text&a=1");
}

TEST_F(HttpFixture, StatusErrorsRaiseAtOnceAndReachTheProbe)
{
    server.enqueue("/boom", Reply::withStatus(500, "oops"));
    QList<int> seen;
    int probeCalls = 0;
    bool raised = false;
    try {
        // The probe handed to the request collects bad status codes and the second callback
        // receives them. The error still reaches the caller, so the probe observes the failure and
        // does not swallow it.
        await(HttpService::runWithHttpStatusErrorProbe<HttpServiceResponse>(
            [this](std::shared_ptr<HttpStatusProbe> probe) {
                return http->get(url("/boom"), {.probe = probe});
            },
            [&](QList<int> codes) {
                ++probeCalls;
                seen = codes;
            }));
    } catch (const HttpRequestError& e) {
        raised = true;
        EXPECT_EQ(e.kind, HttpRequestError::Kind::badStatus);
        ASSERT_TRUE(e.response.has_value());
        EXPECT_EQ(e.response->statusCode, 500);
        EXPECT_EQ(e.response->body, "oops");
    }
    // Without this flag the test would pass if no error were raised, since the checks on the error
    // sit inside the catch block.
    EXPECT_TRUE(raised);
    EXPECT_EQ(server.requests().size(), 1);  // never retried
    EXPECT_EQ(probeCalls, 1);
    EXPECT_EQ(seen, QList<int>{500});
}

TEST_F(HttpFixture, RefusedGetIsRetriedThriceThenYieldsStatusZero)
{
    const RefusedPort refused;
    const QString target = QStringLiteral("http://127.0.0.2:%1/x?signature=abcdef&apiKey=KEY123").arg(refused.port());
    QElapsedTimer t;
    t.start();
    auto r = await(http->get(target));
    EXPECT_EQ(r.statusCode, 0);
    // Two waits mean three attempts in all. The bound is 550 and not 600 to leave some slack for
    // timers that fire a little early.
    EXPECT_GE(t.elapsed(), 550);  // waits of 200 ms and 400 ms between the attempts
    ASSERT_TRUE(r.error.has_value());
    EXPECT_TRUE(r.error->contains("connectionFailed")) << r.error->toStdString();
    // The query of the target carries a signature and a key, and neither may turn up in the error
    // text.
    EXPECT_FALSE(r.error->contains("abcdef"));
    EXPECT_FALSE(r.error->contains("KEY123"));
}

// A write is never sent a second time; a GET is, up to three attempts, also when the server took the request.
TEST_F(HttpFixture, WritesAreNeverResentAndAGetIsTriedThreeTimes)
{
    // A POST refused before anything was written is still not re-sent.
    QElapsedTimer t;
    t.start();
    const RefusedPort closed;
    auto refused = await(http->post(QStringLiteral("http://127.0.0.2:%1/order").arg(closed.port()), JsonObject()));
    EXPECT_EQ(refused.statusCode, 0);
    EXPECT_LT(t.elapsed(), 500);  // no 200 ms + 400 ms of retry waits

    // Here the server takes the request and hangs up, so the client cannot know whether the order
    // was carried out; a second send could place it twice.
    server.enqueue("/order", Reply::withFault(Fault::closeWithoutAnswer));
    auto dropped = await(http->post(url("/order"), JsonObject()));
    EXPECT_EQ(dropped.statusCode, 0);
    EXPECT_EQ(server.requestsTo("/order").size(), 1);

    // One fault for each attempt, so the GET never meets a good answer and the count below shows
    // where it gives up.
    for (int i = 0; i < 3; ++i)
        server.enqueue("/read", Reply::withFault(Fault::closeWithoutAnswer));
    auto droppedGet = await(http->get(url("/read")));
    EXPECT_EQ(droppedGet.statusCode, 0);
    EXPECT_EQ(server.requestsTo("/read").size(), 3);
}

TEST_F(HttpFixture, SilentPeerEndsInAReceiveTimeout)
{
    http->setTimeouts(2000, 300);
    // Each GET is tried three times, so every attempt needs its own faulty reply.
    for (int i = 0; i < 3; ++i) {
        server.enqueue("/slow", Reply::withFault(Fault::neverFinishBody));
        server.enqueue("/silent", Reply::withFault(Fault::silent));
    }
    // The answer starts but never completes; the partial body is not passed on as a success.
    auto partial = await(http->get(url("/slow")));
    EXPECT_EQ(partial.statusCode, 0);
    EXPECT_TRUE(partial.error->contains("receiveTimeout")) << partial.error->toStdString();
    auto silent = await(http->get(url("/silent")));
    EXPECT_EQ(silent.statusCode, 0);
    EXPECT_TRUE(silent.error->contains("receiveTimeout")) << silent.error->toStdString();
    EXPECT_EQ(server.requestsTo("/silent").size(), 3);
    // A write the peer took is sent, its outcome unknown: never a failure to connect.
    server.enqueue("/order", Reply::withFault(Fault::silent));
    auto write = await(http->post(url("/order"), JsonObject()));
    EXPECT_EQ(write.statusCode, 0);
    EXPECT_TRUE(write.error->contains("receiveTimeout")) << write.error->toStdString();
}

TEST_F(HttpFixture, AnswersLongerThanTheCallerAllowsAreRefused)
{
    // Builds "[0,0,...,0]": 153599 times "0," and a last "0" make 153600 elements in 307201 bytes,
    // a little over 300 KB.
    const QByteArray list300k = "[" + QByteArray(300 * 1024 / 2 - 1, '0').replace("0", "0,") + "0]";
    struct Case
    {
        const char* path;
        Reply reply;
        qint64 maxBodyBytes;
        bool refused;
    };
    // The limit is inclusive: 998 spaces and "{}" are exactly 1000 bytes and pass, while 5002
    // bytes are refused. The endless body has no end to wait for, so the limit has to act while
    // data is still arriving.
    const Case cases[] = {
        {"/declared", Reply::json(QByteArray(5000, ' ') + "{}"), 1000, true},
        {"/endless", Reply::withFault(Fault::endlessBody), 256 * 1024, true},
        {"/at-limit", Reply::json(QByteArray(998, ' ') + "{}"), 1000, false},
        // Parsed on a worker: a large answer still arrives whole.
        {"/large", Reply::json(list300k), kHttpDefaultMaxBodyBytes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server.enqueue(c.path, c.reply);
        std::optional<HttpRequestError> error;
        std::optional<HttpServiceResponse> response;
        try {
            response = await(http->get(url(c.path), {.maxBodyBytes = c.maxBodyBytes}));
        } catch (const HttpRequestError& e) {
            error = e;
        }
        EXPECT_EQ(server.requestsTo(c.path).size(), 1);  // never sent again
        if (c.refused) {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->kind, HttpRequestError::Kind::bodyTooLarge);
            EXPECT_FALSE(error->isNetworkFailure());
            // The limit appears in units of 1024 × 1024 bytes with four significant digits, so 256
            // * 1024 reads as 0.25.
            EXPECT_EQ(error->message, lookUpTextWithParams(QStringLiteral("http_answer_too_large"),
                                                           {{QStringLiteral("limit"), QString::number(
                                                               double(c.maxBodyBytes) / (1024.0 * 1024.0), 'g', 4)}}));
            EXPECT_TRUE(QString::fromUtf8(error->what()).contains("bodyTooLarge"));
        } else {
            // error->what() is evaluated only when the assertion fails, which is just when error
            // holds a value.
            ASSERT_FALSE(error.has_value()) << error->what();
            ASSERT_TRUE(response->data.has_value());
        }
    }
    // The large list parsed to all of its elements.
    server.enqueue("/large", Reply::json(list300k));
    const auto large = await(http->get(url("/large")));
    ASSERT_TRUE(large.data && large.data->is_array());
    EXPECT_EQ(large.data->get_array().size(), std::size_t(300 * 1024 / 2));
}

TEST_F(HttpFixture, DrippingAnswerEndsAtTheRequestDeadline)
{
    struct Case
    {
        int serviceDeadlineMs;
        int optionDeadlineMs;
    };
    // An option of 0 leaves the service's 700 ms in force; in the second case the call's own 500
    // ms wins over the service's 60000.
    const Case cases[] = {{700, 0}, {60000, 500}};
    http->setTimeouts(2000, 300);  // every byte restarts the 300 ms silence watchdog
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serviceDeadlineMs);
        http->setRequestDeadline(c.serviceDeadlineMs);
        Reply drip = Reply::withFault(Fault::drip);
        // One piece every 50 ms keeps the 300 ms watchdog from firing, so only the overall
        // deadline can end the request.
        drip.dripMs = 50;
        // The count below is per case, so the requests of the previous case are dropped first.
        server.clearRequests();
        server.enqueue("/drip", drip);
        QElapsedTimer t;
        t.start();
        const auto r = await(http->get(url("/drip"), {.deadlineMs = c.optionDeadlineMs}));
        EXPECT_EQ(r.statusCode, 0);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_TRUE(r.error->contains("receiveTimeout")) << r.error->toStdString();
        EXPECT_LT(t.elapsed(), 2500);
        // The error text is the same as for a silent peer, but a request that ran out of its
        // deadline is not tried again.
        EXPECT_EQ(server.requestsTo("/drip").size(), 1);
    }
}

TEST_F(HttpFixture, CancelRaisesCancelled)
{
    Reply slow = Reply::json("{}");
    slow.delayMs = 2000;
    server.enqueue("/wait", slow);
    HttpCancelToken token;
    // The timer fires while await waits, long before the reply's 2000 ms are over. Using the token
    // as context ties the timer to it, so it cannot fire on a destroyed token.
    QTimer::singleShot(50, &token, [&] { token.cancel(); });
    bool cancelled = false;
    try {
        await(http->get(url("/wait"), {.cancel = &token}));
    } catch (const HttpRequestError& e) {
        cancelled = e.kind == HttpRequestError::Kind::cancelled;
    }
    EXPECT_TRUE(cancelled);
}

TEST_F(HttpFixture, UnauthorisedClearsTheSessionOnlyForTheCurrentToken)
{
    auto& auth = ServiceRegistry::instance().put<AuthSessionGate>(std::make_unique<FakeAuth>());
    // The registry returns the interface; the cast is valid because the object put in one line
    // above is a FakeAuth.
    auto& fake = static_cast<FakeAuth&>(auth);
    fake.token = "tok-1";
    server.route("/api/user", [](const auto&) { return Reply::withStatus(401); });
    struct Case
    {
        const char* header;
        const char* value;
        int clearsAfter;
    };
    // clearsAfter is a running total. Another token or an unrelated header clears nothing; a
    // lower-case scheme with extra spaces still matches tok-1 and makes it 1, and a bare token
    // header makes it 2.
    const Case cases[] = {
        {"Authorization", "Bearer tok-2", 0},
        {"X-Other", "tok-1", 0},
        {"Authorization", "bearer  tok-1 ", 1},
        {"token", "tok-1", 2},
    };
    for (const auto& c : cases) {
        // The 401 raises in each case, whether or not it also clears the session.
        EXPECT_THROW(await(http->get(url("/api/user"), {.headers = {{c.header, c.value}}})), HttpRequestError);
        EXPECT_EQ(fake.clears, c.clearsAfter) << c.header << ": " << c.value;
    }
}

TEST(HttpErrorText, QueriesOfUrlsAreRedacted)
{
    // The cut runs from the question mark to the next space, so host, path and the rest of the
    // message stay readable.
    EXPECT_EQ(redactUrlQueries("Error transferring https://api.x.com/v5/order?apiKey=K&signature=S - server replied"),
              "Error transferring https://api.x.com/v5/order?<redacted> - server replied");
    EXPECT_EQ(redactUrlQueries("no url here"), "no url here");
    HttpRequestError e(HttpRequestError::Kind::badStatus, "status 404", {}, HttpResponseInfo{404, {}, {}});
    EXPECT_EQ(e.details(), "HttpRequestError(type=badStatus status=404): status 404");
}
