/*
 * Checks how the service registry creates, finds, shares and disposes of what it holds. The
 * controllers write each life-cycle step to a shared log, which the tests compare to prove order
 * and count. The registry is a process-wide singleton, so the fixture empties the log before each
 * test and resets the registry after it; otherwise services would leak into the next test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "global/service_registry.h"

using namespace morvi;

namespace {

std::vector<std::string> g_events;

class AlphaService : public Controller
{
public:
    bool sawBeta = false;
protected:
    void onInit() override;
    void onClose() override { g_events.push_back("alpha.close"); }
};

class BetaService : public Controller
{
protected:
    void onInit() override { g_events.push_back("beta.init"); }
    void onClose() override { g_events.push_back("beta.close"); }
};

// Defined after BetaService because it asks the registry for that type.
void AlphaService::onInit()
{
    g_events.push_back("alpha.init");
    sawBeta = ServiceRegistry::instance().isRegistered<BetaService>();
}

// Not a Controller, so it shows that the registry also holds types without a life cycle.
struct PlainValue
{
    int n = 0;
};

class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { g_events.clear(); }
    void TearDown() override { ServiceRegistry::instance().reset(); }
    ServiceRegistry& reg = ServiceRegistry::instance();
};

} // namespace

TEST_F(RegistryTest, PutRunsOnInitImmediatelyAndInOrder)
{
    auto& alpha = reg.put(std::make_unique<AlphaService>());
    EXPECT_TRUE(alpha.isInitialized());
    EXPECT_FALSE(alpha.sawBeta);  // only earlier registrations are visible during onInit
    reg.put(std::make_unique<BetaService>());
    EXPECT_EQ(g_events, (std::vector<std::string>{"alpha.init", "beta.init"}));
    EXPECT_EQ(&reg.find<AlphaService>(), &alpha);
}

TEST_F(RegistryTest, LazyBuilderRunsOnFirstLookUpOnly)
{
    int builds = 0;
    reg.lazyPut<BetaService>([&] {
        ++builds;
        return std::make_unique<BetaService>();
    });
    // A lazy entry is prepared but not registered until the first find builds it; then the two
    // states swap, and later finds return the same object.
    EXPECT_TRUE(reg.isPrepared<BetaService>());
    EXPECT_FALSE(reg.isRegistered<BetaService>());
    EXPECT_TRUE(g_events.empty());
    auto* a = &reg.find<BetaService>();
    auto* b = &reg.find<BetaService>();
    EXPECT_EQ(a, b);
    EXPECT_EQ(builds, 1);
    EXPECT_TRUE(reg.isRegistered<BetaService>());
    EXPECT_FALSE(reg.isPrepared<BetaService>());
}

TEST_F(RegistryTest, TagsSeparateInstancesAndMissingLookUpsFail)
{
    reg.put(std::make_unique<PlainValue>(PlainValue{1}));
    reg.put(std::make_unique<PlainValue>(PlainValue{2}), false, QStringLiteral("second"));
    EXPECT_EQ(reg.find<PlainValue>().n, 1);
    EXPECT_EQ(reg.find<PlainValue>(QStringLiteral("second")).n, 2);
    // tryFind reports a missing entry as null, while find throws, since it has to return a
    // reference.
    EXPECT_EQ(reg.tryFind<PlainValue>(QStringLiteral("third")), nullptr);
    EXPECT_THROW(reg.find<BetaService>(), ServiceNotFound);
}

TEST_F(RegistryTest, PermanentSurvivesRemoveUnlessForced)
{
    reg.put(std::make_unique<AlphaService>(), true);
    EXPECT_FALSE(reg.remove<AlphaService>());
    EXPECT_TRUE(reg.isRegistered<AlphaService>());
    // The first argument is the empty tag of the default entry; the second forces the removal,
    // which also closes the controller.
    EXPECT_TRUE(reg.remove<AlphaService>({}, true));
    EXPECT_EQ(g_events.back(), "alpha.close");
}

TEST_F(RegistryTest, PutIfAbsentKeepsTheExistingInstance)
{
    auto& first = reg.put(std::make_unique<PlainValue>(PlainValue{7}));
    auto& again = reg.putIfAbsent<PlainValue>([] { return std::make_unique<PlainValue>(PlainValue{9}); });
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(again.n, 7);
}

TEST_F(RegistryTest, ReferenceCountedControllersCloseOnLastRelease)
{
    const QString tag = QStringLiteral("backtest_window_1");
    auto make = [] { return std::make_unique<BetaService>(); };
    auto* a = &reg.acquire<BetaService>(tag, make);
    auto* b = &reg.acquire<BetaService>(tag, make);
    EXPECT_EQ(a, b);
    // Both calls share one instance, and each needs its own release: the first brings the count to
    // 1 and the second closes the controller.
    EXPECT_EQ(reg.refCount<BetaService>(tag), 2);
    reg.release<BetaService>(tag);
    EXPECT_TRUE(reg.isRegistered<BetaService>(tag));
    reg.release<BetaService>(tag);
    EXPECT_FALSE(reg.isRegistered<BetaService>(tag));
    EXPECT_EQ(g_events, (std::vector<std::string>{"beta.init", "beta.close"}));
}

TEST_F(RegistryTest, ResetDisposesNewestFirst)
{
    reg.put(std::make_unique<AlphaService>());
    reg.put(std::make_unique<BetaService>());
    // Drops the two init steps, so that only the closing order is compared.
    g_events.clear();
    reg.reset();
    EXPECT_EQ(g_events, (std::vector<std::string>{"beta.close", "alpha.close"}));
}
