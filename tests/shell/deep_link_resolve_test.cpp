/*
 * Reduces texts to an extension id and follows what happens once an id is found. The first test
 * sends a table of texts through the resolver alone. The fixture then installs callbacks that
 * write to a log, together with a hand-driven clock, so the tests can see which steps ran, in what
 * order and after how long a wait. Targets and clock are global, so they are set before each
 * fixture test and withdrawn after it.
 */
#include <gtest/gtest.h>

#include "global/clock.h"
#include "windowing/services/deep_link.h"
#include "support/async_wait.h"

using namespace morvi;

// In web links a query key beats the path: extension/ignored?extensionId=%20E3 gives E3. Without
// such a key the path needs a segment like extensions followed by an id, so /one names nothing. An
// ftp link is refused even with a fitting path.
TEST(DeepLinkResolve, ReducesLinksAndFlagsToAnExtensionId)
{
    struct Case
    {
        const char* text;
        const char* id;  // nullptr: names nothing
    };
    const Case cases[] = {
        {"--extension-id=X1", "X1"},
        {"--market-extension-id=42", "42"},
        {"--extend-id=7", "7"},
        {"--pid=abc", "abc"},
        {"--extension-id=%20My%20Ext%20", "My Ext"},
        {"  --pid=  12  ", "12"},
        {"--pid=", nullptr},
        {"--pid=%20", nullptr},
        {"--Extension-Id=5", nullptr},
        {"morvi-crypto://x9", "x9"},
        {"MORVI-CRYPTO://X9", "X9"},
        {"morvi-crypto://123", "123"},
        {"morvi-crypto://my%20ext", "my ext"},
        {"morvi-crypto://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"morvi-crypto://my%20ext/more", nullptr},
        {"morvi-crypto://extension/%20E%2F1%20", "E/1"},
        {"https://user@market.example.com:8443/extensions/4", "4"},
        {"morvi-crypto://extension/A7", "A7"},
        {"morvi-crypto://extensions/A7/details", "A7"},
        {"morvi-crypto://open?id=Q5", "Q5"},
        {"morvi-crypto://open?pid=P1&id=I1", "I1"},
        {"morvi-crypto://open?extendId=&id=I2", "I2"},
        // A link's single host segment is the extension id, whatever the query says besides.
        {"morvi-crypto://chart?symbol=BTCUSDT&type=Spot&interval=1h", "chart"},
        {"morvi-crypto://a/b", nullptr},
        {"morvi-crypto://", nullptr},
        {"open this: morvi-crypto://extension/55 now", "55"},
        {"\"morvi-crypto://77\"", "77"},
        {"https://market.example.com/extensions/99", "99"},
        {"http://market.example.com/app/extend/7", "7"},
        {"https://market.example.com/some/page?extendId=9", "9"},
        {"https://market.example.com/extension/ignored?extensionId=%20E3", "E3"},
        {"https://market.example.com/extensions", nullptr},
        {"https://market.example.com/one", nullptr},
        {"extension/31", "31"},
        {"ftp://host/extensions/5", nullptr},
        {"mailto:extension", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"/usr/bin/morvi", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QString> id = DeepLinks::resolveMarketExtensionIdFromText(QString::fromUtf8(c.text));
        if (!c.id)
            EXPECT_EQ(id, std::nullopt) << id.value_or(QString()).toStdString();
        else
            EXPECT_EQ(id, QString::fromUtf8(c.id));
    }
}

namespace {

class DeepLinkOpenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Clock::setInstance(&clock);
        DeepLinkTargets t;
        // The controllers count as registered once the manual time reaches readyAtMs; its default
        // of 0 means at once.
        t.mainControllersRegistered = [this] { return clock.nowMs() >= readyAtMs; };
        t.setActiveNavIndex = [this](int i) { log << QStringLiteral("tab:%1").arg(i); };
        t.focusCurrentWindow = [this] { log << "focus"; };
        // The id is taken by value so that the coroutine keeps its own copy while it is suspended.
        t.openExtensionDetailById = [this](QString id) -> QCoro::Task<void> {
            log << "open:" + id;
            co_return;
        };
        DeepLinks::setTargets(t);
    }
    void TearDown() override
    {
        // The callbacks capture this fixture and the clock is its member, so both are withdrawn
        // before it is destroyed.
        DeepLinks::setTargets({});
        Clock::setInstance(nullptr);
    }

    ManualClock clock;
    qint64 readyAtMs = 0;
    QStringList log;
};

} // namespace

TEST_F(DeepLinkOpenTest, FirstArgumentThatNamesAnExtensionOpensTheMarketplaceTab)
{
    // The first two arguments name nothing, the link gives 8, and the later --extension-id=9 is
    // not opened any more.
    auto task = DeepLinks::handleStartupDeepLinks(
        {QStringLiteral("--verbose"), QStringLiteral("--pid="), QStringLiteral("morvi-crypto://extension/8"),
         QStringLiteral("--extension-id=9")});
    clock.advance(0);
    EXPECT_EQ(log, (QStringList{"tab:4", "focus", "open:8"}));
}

TEST_F(DeepLinkOpenTest, WaitsForTheControllersAndDropsTheLinkAfterEightSeconds)
{
    readyAtMs = 120;
    std::optional<bool> handled;
    // The running coroutine uses the captures of this lambda, so the lambda must outlive its
    // tasks. That is why it has a name and is not called in place.
    auto first = [&]() -> QCoro::Task<void> {
        handled = co_await DeepLinks::handleDeepLinkText(QStringLiteral("--extend-id=3"));
    };
    auto running = first();
    clock.advance(100);
    EXPECT_TRUE(log.isEmpty());
    // The time is now 150, past the 120 at which the controllers are ready; at 100 nothing had
    // been opened.
    clock.advance(50);
    EXPECT_EQ(log, (QStringList{"tab:4", "focus", "open:3"}));
    EXPECT_EQ(handled, true);

    log.clear();
    readyAtMs = 1'000'000;
    handled.reset();
    auto second = first();
    // The second wait starts at 150, so this ends at 8149, one millisecond short of eight seconds.
    clock.advance(7999);
    EXPECT_FALSE(handled.has_value());
    clock.advance(100);
    // A dropped link still counts as handled; only the empty log shows that nothing was opened.
    EXPECT_EQ(handled, true);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // A text naming nothing is not handled and waits for nothing.
    handled.reset();
    auto none = [&]() -> QCoro::Task<void> {
        handled = co_await DeepLinks::handleDeepLinkText(QStringLiteral("hello"));
    };
    auto third = none();
    // The clock was not advanced, so the answer must be there as soon as the task has started.
    EXPECT_EQ(handled, false);
}

TEST_F(DeepLinkOpenTest, AnErrorWhileOpeningEndsTheStartupLinksAndIsReported)
{
    DeepLinkTargets t;
    t.mainControllersRegistered = [] { return true; };
    int opens = 0;
    // The tab and focus callbacks are left unset here, and the link must still get as far as this
    // one.
    t.openExtensionDetailById = [&](QString) -> QCoro::Task<void> {
        ++opens;
        throw std::runtime_error("backend down");
        // Never reached, but it makes the lambda a coroutine, so the exception travels inside the
        // task and does not leave the call itself.
        co_return;
    };
    DeepLinks::setTargets(t);
    // The await has to return normally although opening threw, and the count of one shows that
    // --pid=2 was not tried.
    morvi::test::await(DeepLinks::handleStartupDeepLinks({QStringLiteral("--pid=1"), QStringLiteral("--pid=2")}));
    EXPECT_EQ(opens, 1);
}
