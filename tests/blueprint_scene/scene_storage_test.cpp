// The memory a backtest's scene is made in.
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "blueprint_core/services/chart_outputs/chart_scene_storage.h"
#include "blueprint_scene/scene_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Goes to the chart outputs' own upsert, the call that makes the scene when the state has none.
// The reference it returns leads into that scene, so a caller fills the node at once and does not
// keep it past the next write to the state.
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
    // The array is built in the common memory and then assigned to a field of a node in the
    // growing storage. Boost.JSON copies a value whose storage differs from its target's, so the
    // points must end up in the node's storage too.
    upsertPlot(s, "p")["points"] = JsonArray{JsonObject{{"value", 1}}};
    ASSERT_TRUE(sceneOf(s));
    EXPECT_EQ(sceneOf(s)->storage().get(), storage.get());
    EXPECT_EQ(sceneNodeOf(s, "plots", "p")->at("points").storage().get(), storage.get());
    // A default-made storage_ptr stands for the common memory. Getting that back shows the state
    // no longer offers the storage, so a later scene cannot be made in it.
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
    // The zero takes index 0, so each later element i holds the object made for i, and the check
    // further down can start at 1 and index directly.
    list.emplace_back(0);
    JsonArray other(storage);
    // This thread and the loop below draw on the same storage at the same time, each through a
    // container of its own. Only the storage is shared, so only its handling of concurrent calls
    // is tested.
    std::thread writer([&] {
        for (int i = 0; i < kOther; ++i)
            other.emplace_back(std::string(40, 'x') + std::to_string(i));
    });
    // Values written over again and again, of changing sizes: what each drops is handed out again.
    JsonObject rewritten(storage);
    for (int i = 1; i < kLong; ++i) {
        list.emplace_back(JsonObject{{"i", i}});
        // Only 50 keys exist and each is overwritten thousands of times with lengths from 0 to
        // 299. Key 7 gets 7 letters at i = 7, then 57 at i = 57.
        rewritten[std::to_string(i % 50)] = std::string(std::size_t(i % 300), char('a' + i % 26));
    }
    // The join comes before the first ASSERT: a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the process.
    writer.join();
    ASSERT_EQ(list.size(), std::size_t(kLong));
    for (int i = 1; i < kLong; ++i)
        ASSERT_EQ(list[std::size_t(i)].at("i"), i) << i;
    ASSERT_EQ(other.size(), std::size_t(kOther));
    for (int i = 0; i < kOther; ++i)
        ASSERT_EQ(std::string_view(other[std::size_t(i)].as_string()), std::string(40, 'x') + std::to_string(i)) << i;
    ASSERT_EQ(rewritten.size(), 50u);
    // The last 50 rounds touch every key once, so they say what each must hold. Here i % 300 runs
    // from 250 to 299.
    for (int i = kLong - 50; i < kLong; ++i)
        EXPECT_EQ(std::string_view(rewritten.at(std::to_string(i % 50)).as_string()),
                  std::string(std::size_t(i % 300), char('a' + i % 26)))
            << i;
}

TEST(GrowingSceneStorage, HandsOutMemoryAlignedAsAskedAlsoWhenDroppedMemoryIsHandedOutAgain)
{
    const boost::json::storage_ptr storage = co::makeGrowingSceneStorage();
    // Size and alignment are kept with the pointer because deallocate must be given the same
    // values as the allocate that made the block.
    struct Taken
    {
        unsigned char* p;
        std::size_t n, align;
        unsigned char fill;
    };
    std::vector<Taken> kept;
    unsigned char next = 0;
    const auto take = [&](const std::vector<std::pair<std::size_t, std::size_t>>& requests) {
        for (int round = 0; round < 2000; ++round)
            for (const auto& [n, align] : requests) {
                auto* p = static_cast<unsigned char*>(storage->allocate(n, align));
                ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << n << " bytes aligned to " << align;
                // The fill byte goes up by one per block and wraps after 255, so blocks taken one
                // after another differ and an overlap between them shows up in the final check.
                std::memset(p, ++next, n);
                kept.push_back({p, n, align, next});
            }
    };
    // Sizes that leave the next free place at every offset a narrower request can, with wider ones after them.
    take({{1, 1}, {9, 8}, {7, 1}, {24, 8}, {40, 16}, {5, 1}, {16, 8}, {112, 16}, {16, 16}, {1024, 16}});
    // What is dropped is handed out again, but never for a wider alignment than it was taken with.
    std::vector<Taken> left;
    // A round above has ten requests, so the even indexes always drop the same ones: 1, 7, 40, 16
    // and 16 bytes, the first two aligned to 1. The next requests include 1 and 7 bytes aligned to
    // 16.
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (i % 2 == 0)
            storage->deallocate(kept[i].p, kept[i].n, kept[i].align);
        else
            left.push_back(kept[i]);
    kept = std::move(left);
    take({{24, 16}, {9, 16}, {40, 8}, {7, 16}, {112, 8}, {1, 16}, {24, 8}, {5, 1}});
    // Nothing handed out overlaps: each still holds what was written into it.
    for (const Taken& t : kept)
        for (std::size_t k = 0; k < t.n; ++k)
            ASSERT_EQ(t.p[k], t.fill);
}

TEST(GrowingSceneStorage, AFreedSceneAndTheNextNeverTouchTheMemoryOfOnesAlive)
{
    constexpr std::size_t kChunk = 64;
    constexpr int kChunks = 80000;  // a few blocks each
    const auto fill = [](const boost::json::storage_ptr& storage, unsigned char mark) {
        std::vector<unsigned char*> taken;
        for (int i = 0; i < kChunks; ++i) {
            auto* p = static_cast<unsigned char*>(storage->allocate(kChunk, 8));
            std::memset(p, mark, kChunk);
            taken.push_back(p);
        }
        return taken;
    };
    const auto holds = [](const std::vector<unsigned char*>& taken, unsigned char mark) {
        for (const unsigned char* p : taken)
            for (std::size_t k = 0; k < kChunk; ++k)
                if (p[k] != mark)
                    return false;
        return true;
    };
    boost::json::storage_ptr freed = co::makeGrowingSceneStorage();
    // The pointers are dropped on purpose: nothing may read these blocks once their storage is
    // gone. Each fill takes 80000 times 64 bytes, 5120000 in all.
    fill(freed, 1);
    const boost::json::storage_ptr alive = co::makeGrowingSceneStorage();
    const std::vector<unsigned char*> fromAlive = fill(alive, 2);
    // This gives up the test's only handle on the first storage while the second is still in use.
    // The third is made afterwards, so it may be given released memory, and the marks 2 and 3
    // would expose any sharing with the second.
    freed = {};
    const boost::json::storage_ptr next = co::makeGrowingSceneStorage();
    const std::vector<unsigned char*> fromNext = fill(next, 3);
    EXPECT_TRUE(holds(fromAlive, 2));
    EXPECT_TRUE(holds(fromNext, 3));
}
