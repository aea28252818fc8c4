#include "http/http_test_fixture.h"

using namespace morvi;
using namespace morvi::test;
using Reply = FakeHttpServer::Reply;
using Fault = FakeHttpServer::Fault;

namespace {

struct WriteCase
{
    const char* name;
    QByteArray method;
    bool withBody;
};

} // namespace

// Order writes carry their parameters in the query (no body) on several exchanges; a connection that
// closes before the answer must not make the network layer send the order a second time.
TEST_F(HttpFixture, OrderWritesAreNeverResentWhenTheConnectionDropsBeforeTheAnswer)
{
    const WriteCase cases[] = {
        {"post-without-body", "POST", false},
        {"post-with-body", "POST", true},
        {"delete", "DELETE", false},
        {"put", "PUT", false},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("/write-") + QString::fromLatin1(c.name);
        // A first answered request leaves a kept-alive connection that the write then reuses.
        server.enqueue(QStringLiteral("/warm"), Reply::json("{}"));
        auto warm = await(http->get(url(QStringLiteral("/warm"))));
        ASSERT_EQ(warm.statusCode, 200);
        server.enqueue(path, Reply::withFault(Fault::closeWithoutAnswer));
        server.enqueue(path, Reply::json(R"({"orderId":1})"));
        HttpServiceResponse r;
        const QString target = url(path) + QStringLiteral("?symbol=BTCUSDT&quantity=1");
        if (c.method == "POST")
            r = await(http->post(target, c.withBody ? Json(JsonObject{{"a", 1}}) : Json(nullptr)));
        else if (c.method == "DELETE")
            r = await(http->del(target));
        else
            r = await(http->put(target));
        EXPECT_EQ(server.requestsTo(path).size(), 1);
        EXPECT_EQ(r.statusCode, 0);
    }
}
