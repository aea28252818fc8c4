// The memory a backtest's scene is made in.
#include <string>
#include <thread>

#include "blueprint_core/services/chart_outputs/chart_scene_storage.h"
#include "blueprint_scene/scene_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

JsonObject& upsertPlot(BlueprintRuntimeState& s, const char* id)
{
    return co::upsertChartNode(QStringLiteral("plot"), QStringLiteral("plots"), QStringLiteral("Plots"), 20,
                               QString::fromLatin1(id), QStringLiteral("main"), QStringLiteral("overlay"), s, true, 0);
}

} // namespace

TEST(GrowingSceneStorage, OnlyTheFirstSceneOfTheStateIsMadeInIt)
{
    BlueprintRuntimeState s;
    const boost::json::storage_ptr storage = co::makeGrowingSceneStorage();
    co::setGrowingSceneStorage(s, storage);
    upsertPlot(s, "p")["points"] = JsonArray{JsonObject{{"value", 1}}};
    ASSERT_TRUE(sceneOf(s));
    EXPECT_EQ(sceneOf(s)->storage().get(), storage.get());
    EXPECT_EQ(sceneNodeOf(s, "plots", "p")->at("points").storage().get(), storage.get());
    EXPECT_EQ(co::takeGrowingSceneStorage(s).get(), boost::json::storage_ptr().get()) << "taken by the scene";

    // A scene another state shares is copied into the common memory when written, the shared one left as it was.
    const BlueprintRuntimeState shared = s;
    upsertPlot(s, "q");
    EXPECT_EQ(sceneOf(s)->storage().get(), boost::json::storage_ptr().get());
    EXPECT_EQ(sceneOf(shared)->storage().get(), storage.get());
    EXPECT_TRUE(sceneNodeOf(s, "plots", "q"));
    EXPECT_FALSE(sceneNodeOf(shared, "plots", "q"));
    EXPECT_EQ(sceneNodeOf(s, "plots", "p")->at("points"), sceneNodeOf(shared, "plots", "p")->at("points"));
}

TEST(GrowingSceneStorage, KeepsLongListsValuesWrittenOverAndWhatOtherThreadsMake)
{
    const boost::json::storage_ptr storage = co::makeGrowingSceneStorage();
    // Long enough to outgrow memory of its own several times.
    constexpr int kLong = 300000;
    constexpr int kOther = 200000;
    JsonArray list(storage);
    list.emplace_back(0);
    JsonArray other(storage);
    std::thread writer([&] {
        for (int i = 0; i < kOther; ++i)
            other.emplace_back(std::string(40, 'x') + std::to_string(i));
    });
    // Values written over again and again, of changing sizes: what each drops is handed out again.
    JsonObject rewritten(storage);
    for (int i = 1; i < kLong; ++i) {
        list.emplace_back(JsonObject{{"i", i}});
        rewritten[std::to_string(i % 50)] = std::string(std::size_t(i % 300), char('a' + i % 26));
    }
    writer.join();
    ASSERT_EQ(list.size(), std::size_t(kLong));
    for (int i = 1; i < kLong; ++i)
        ASSERT_EQ(list[std::size_t(i)].at("i"), i) << i;
    ASSERT_EQ(other.size(), std::size_t(kOther));
    for (int i = 0; i < kOther; ++i)
        ASSERT_EQ(std::string_view(other[std::size_t(i)].as_string()), std::string(40, 'x') + std::to_string(i)) << i;
    ASSERT_EQ(rewritten.size(), 50u);
    for (int i = kLong - 50; i < kLong; ++i)
        EXPECT_EQ(std::string_view(rewritten.at(std::to_string(i % 50)).as_string()),
                  std::string(std::size_t(i % 300), char('a' + i % 26)))
            << i;
}
