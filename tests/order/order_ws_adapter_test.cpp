/*
 * Runs the shared order-socket adapter against a local fake server, with a small adapter for an
 * invented exchange on top and a clock moved by hand. A test sets the server's handler, submits an
 * order, and compares the result with the frames the server received. The main concern is the
 * delivery state: answered when a matching reply came, unknown when the request went out without
 * one, notSent when it never left. The fixture installs a global clock and service registry, which
 * have to be taken down again after each test.
 */
#include <gtest/gtest.h>

#include "support/refused_port.h"

#include "common/i18n/translation.h"
#include "common/services/order/order_ws_adapter_base.h"
#include "common/services/web_socket_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/fake_ws_server.h"

using namespace morvi;
using namespace morvi::test;
using Frame = FakeWsServer::Frame;

namespace {

// A trading-socket adapter of a made-up exchange (not in the catalogue, so its own URL is used).
class EchoAdapter final : public OrderWsAdapterBase
{
public:
    // Read through defaultWsUrl, so a test can point the adapter elsewhere after the fixture is
    // set up.
    QString url;
    QString platform() const override { return QStringLiteral("Testex"); }
    QString defaultWsUrl() const override { return url; }
    Json buildOrderPayload(const OrderAccount&, const OrderRequest& request, const QString& requestId) override
    {
        return JsonObject{{"id", toStd(requestId)}, {"symbol", toStd(request.symbol)}};
    }
    // Gives nothing for a message that is not an object or has no id. A frame such as the text
    // "not json" therefore cannot be matched to a pending request.
    std::optional<QString> extractResponseId(const Json& message) const override
    {
        if (!message.is_object() || !message.get_object().contains("id"))
            return std::nullopt;
        return JsonRead::str(message, "id");
    }
    bool isSuccess(const Json& reply) const override { return JsonRead::integer(reply, "status") == 200; }
    QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount, JsonObject, TradePlatformService*) override
    {
        co_return JsonObject();
    }
};

class WsAdapterFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manual clock goes in before the socket service is created, so the service never runs
        // on real time here.
        Clock::setInstance(&clock);
        Translation::ensureRegistered();
        ServiceRegistry::instance().put(std::make_unique<WebSocketService>());
        // A failed listen ends the setup at this point and the test body is skipped, while
        // TearDown still runs.
        ASSERT_TRUE(server.listen());
        adapter.url = server.url();
        // The spaces are deliberate input: the connection key checked later has to contain the
        // trimmed form.
        account.accountKey = QStringLiteral(" Testex:id:1 ");
        request.symbol = QStringLiteral("BTCUSDT");
        request.marketType = OrderMarketType::futures;
        request.quantity = 1;
    }
    void TearDown() override
    {
        ServiceRegistry::instance().reset();
        // The clock is a member that dies with the fixture, so the global pointer to it must be
        // removed here.
        Clock::setInstance(nullptr);
    }
    static QString idOf(const Frame& f) { return JsonRead::str(*parseJson(f.data), "id"); }
    // The "msg" field is left out when msg is null, so a reply can also come without any message.
    static Frame reply(const QString& id, int status, const char* msg = nullptr)
    {
        JsonObject o{{"id", toStd(id)}, {"status", status}};
        if (msg)
            o["msg"] = msg;
        return {writeJsonBytes(Json(o)), true};
    }

    ManualClock clock;
    FakeWsServer server;
    EchoAdapter adapter;
    OrderAccount account;
    OrderRequest request;
};

} // namespace

TEST_F(WsAdapterFixture, RepliesAreMatchedByTheirRequestIdWhateverArrivesFirst)
{
    server.setHandler([](const Frame& f) -> QList<Frame> {
        const QString id = idOf(f);
        // The handler answers with garbage, then a refusal for a foreign id, then the real reply.
        // Taking either of the first two as the answer would turn the expected success into a
        // failure.
        return {{QByteArray("not json"), true}, reply(QStringLiteral("other-1"), 400, "other"), reply(id, 200)};
    });
    const OrderResult ok = await(adapter.submitOrder(account, request));
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.platform, QStringLiteral("Testex"));
    EXPECT_EQ(ok.delivery, OrderDelivery::answered);
    ASSERT_EQ(server.received().size(), 1);
    EXPECT_EQ(ok.requestId, idOf(server.received()[0]));
    // The connection is keyed by platform, market type and trimmed account key, which is what lets
    // the second order below find it again.
    EXPECT_EQ(WebSocketService::to().keys(), QStringList{QStringLiteral("order_ws_Testex_futures_Testex:id:1")});

    // A refusal still counts as answered, because the exchange did reply; only success and message
    // differ from the first order.
    server.setHandler([](const Frame& f) -> QList<Frame> { return {reply(idOf(f), 400, "Margin is insufficient")}; });
    const OrderResult refused = await(adapter.submitOrder(account, request));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, QStringLiteral("Margin is insufficient"));
    EXPECT_EQ(refused.delivery, OrderDelivery::answered);
    // The connection of the account and market is reused.
    EXPECT_EQ(server.clientCount(), 1);
}

TEST_F(WsAdapterFixture, NoReplyWithinEightSecondsIsAnUnknownOutcome)
{
    server.setHandler([](const Frame&) -> QList<Frame> { return {}; });
    // Started without waiting, since the clock has to be moved while the order is still pending.
    auto run = start(adapter.submitOrder(account, request));
    // The request must have reached the server before time moves, or the test would not show a
    // sent order left without an answer.
    ASSERT_TRUE(spinUntil([this] { return server.received().size() == 1; }));
    // 7999 ms leave the order pending and one more ends it, so the limit is exactly 8000 ms.
    clock.advance(7999);
    EXPECT_FALSE(run->done);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    ASSERT_TRUE(run->value.has_value());
    EXPECT_FALSE(run->value->success);
    EXPECT_EQ(run->value->delivery, OrderDelivery::unknown);
    EXPECT_EQ(run->value->message,
              lookUpTextWithParams(QStringLiteral("order_response_timeout_seconds"), {{QStringLiteral("seconds"), "8"}}));
    // The request id survives the timeout, so the caller can still refer to the order whose fate
    // is open.
    EXPECT_FALSE(run->value->requestId.value_or(QString()).isEmpty());
}

TEST_F(WsAdapterFixture, NothingSentWhenThereIsNoUrlOrNoConnection)
{
    // A url of blanks counts as no url at all.
    adapter.url = QStringLiteral("  ");
    const OrderResult noUrl = await(adapter.submitOrder(account, request));
    EXPECT_EQ(noUrl.delivery, OrderDelivery::notSent);
    EXPECT_EQ(noUrl.message, lookUpTextWithParams(QStringLiteral("order_ws_url_not_configured_with_market_type"),
                                                  {{QStringLiteral("marketType"), QStringLiteral("futures")}}));

    // The probe stays alive until the end of the test, past the submit that uses its port.
    const test::RefusedPort probe;
    const quint16 port = probe.port();
    adapter.url = QStringLiteral("ws://127.0.0.2:%1").arg(port);
    const OrderResult refused = await(adapter.submitOrder(account, request));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.delivery, OrderDelivery::notSent);
    EXPECT_TRUE(server.received().isEmpty());
}

TEST_F(WsAdapterFixture, RequestIdsAndDecodedFrames)
{
    // The clock stands still, so the time part is the same in all 200 ids and only the last part,
    // below 1048576, tells them apart. A few repeats are possible, hence the bound of 190 instead
    // of 200.
    QSet<QString> ids;
    for (int i = 0; i < 200; ++i) {
        const QString id = adapter.buildRequestId();
        const QStringList parts = id.split(u'-');
        ASSERT_EQ(parts.size(), 3);
        EXPECT_EQ(parts[0], QStringLiteral("Testex"));
        EXPECT_EQ(parts[1].toLongLong(), clock.epochMs());
        EXPECT_LT(parts[2].toUInt(), 1u << 20);
        ids.insert(id);
    }
    EXPECT_GT(ids.size(), 190);
    // Input that cannot be parsed comes back as a JSON string instead of an error, even two bytes
    // that are not valid UTF-8.
    EXPECT_TRUE(OrderWsAdapterBase::decodeWsPayload("not json", true).is_string());
    EXPECT_TRUE(OrderWsAdapterBase::decodeWsPayload(R"({"id":"1"})", false).is_object());
    EXPECT_TRUE(OrderWsAdapterBase::decodeWsPayload(QByteArray("\xff\xfe", 2), false).is_string());
    // A numeric message is turned into text, a bare string is used as it is, and no reply at all
    // falls back to the translated default.
    EXPECT_EQ(adapter.extractMessage(Json(JsonObject{{"msg", 123}})), QStringLiteral("123"));
    EXPECT_EQ(adapter.extractMessage(Json("plain")), QStringLiteral("plain"));
    EXPECT_EQ(adapter.extractMessage(std::nullopt), lookUpText(QStringLiteral("unknown_error")));
}
