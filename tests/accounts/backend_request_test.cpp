/*
 * Sends one request per table row through sendSignedInBackendRequest, then checks both what the
 * fake backend received and what the BackendReply reports. The rows keep three outcomes apart: an
 * answer with a code, an answer without a usable one, and no answer at all.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/account/backend_request.h"
#include "global/service_registry.h"
#include "backend_session.h"
#include "support/async_wait.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::test;
using Reply = FakeHttpServer::Reply;

TEST(SignedInBackendRequest, SendsTheTokenAndReadsEveryKindOfAnswer)
{
    Translation::ensureRegistered();
    BackendSession session;
    FakeBackend& backend = session.backend;
    const QString path = QStringLiteral("/user/probe");

    struct Case
    {
        const char* what;
        BackendMethod method;
        Reply reply;
        bool reached;
        std::optional<qint64> code;
    };
    // Reached describes the transport and not the HTTP status, so the 500 and 502 rows still count
    // as reached. "[1,2]" is valid JSON but no object, so it has no code.
    const Case cases[] = {
        {"answer", BackendMethod::get, Reply::json(R"({"code":0,"data":{}})"), true, 0},
        {"refusal with an error status", BackendMethod::post, Reply::json(R"({"code":9,"msg":"busy"})", 500), true, 9},
        {"no JSON object", BackendMethod::get, Reply::json("[1,2]"), true, std::nullopt},
        {"not JSON", BackendMethod::post, Reply::withStatus(502, "<html>"), true, std::nullopt},
        {"no answer", BackendMethod::post, Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer), false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier rows used the same path, so their requests must go before the count and the
        // index below can refer to this row.
        backend.clearRequests();
        backend.enqueue(QStringLiteral("/api") + path, c.reply);
        SignedInBackendRequest request;
        request.method = c.method;
        request.path = path;
        // Nobody signs in here: the token comes from the request itself. Its spaces must be
        // trimmed before it goes into both headers.
        request.token = QStringLiteral(" tok-1 ");
        request.query = {{QStringLiteral("page"), QStringLiteral("1")}};
        JsonObject fields;
        fields["subject"] = "s";
        request.body = fields;
        const BackendReply reply = await(sendSignedInBackendRequest(request));
        // Exactly one request also for the dropped connection, which shows that an unanswered POST
        // isn't sent again.
        ASSERT_EQ(backend.requestsTo(QStringLiteral("/api") + path).size(), 1);
        const auto sent = backend.requestsTo(QStringLiteral("/api") + path)[0];
        EXPECT_EQ(sent.method, c.method == BackendMethod::post ? "POST" : "GET");
        EXPECT_EQ(sent.header("x-auth-token"), "tok-1");
        EXPECT_EQ(sent.header("authorization"), "Bearer tok-1");
        EXPECT_EQ(sent.query.queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
        if (c.method == BackendMethod::post) {
            EXPECT_EQ(sent.body, R"({"subject":"s"})");
        }
        EXPECT_EQ(reply.reached(), c.reached);
        EXPECT_EQ(reply.networkFailure,
                  c.reached ? QString() : lookUpText(QStringLiteral("network_unavailable_retry_later")));
        // The body is an object even when nothing usable arrived, so a caller can look up fields
        // without checking its type first.
        EXPECT_TRUE(reply.body.is_object());
        // A missing code is a null pointer, which keeps it distinct from a code of 0.
        const Json* code = reply.code();
        EXPECT_EQ(code ? std::optional<qint64>(code->to_number<qint64>()) : std::nullopt, c.code);
    }
}
