/*
 * Fills malloc blocks while the heap is still being prepared, then waits and checks each byte.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "pages/main/first_frame_memory.h"

using namespace morvi;

// Blocks taken from the prepared heap and written while its pages are still being mapped keep every
// byte they were given.
TEST(FirstFrameMemory, BlocksWrittenWhileTheHeapIsPreparedKeepTheirBytes)
{
    constexpr std::size_t kPrepared = std::size_t(8) << 20;
    constexpr std::size_t kBlock = std::size_t(48) << 10;
    std::future<void> prepared = FirstFrameMemory::prepare(kPrepared);
    std::vector<unsigned char*> blocks;
    // 8 MiB divided by 48 KiB gives 170 whole blocks.
    for (std::size_t i = 0; i < kPrepared / kBlock; ++i) {
        auto* block = static_cast<unsigned char*>(std::malloc(kBlock));
        ASSERT_NE(block, nullptr);
        // Block 0 gets 0x5A, block 1 gets 0x5B. The values repeat only after 256 blocks, so each
        // of the 170 differs and a mixed-up page would show.
        std::memset(block, int(0x5A ^ (i & 0xFF)), kBlock);
        blocks.push_back(block);
    }
    // Checking before this could miss damage done later in the preparation.
    prepared.wait();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const unsigned char expected = static_cast<unsigned char>(0x5A ^ (i & 0xFF));
        std::size_t changed = 0;
        for (std::size_t b = 0; b < kBlock; ++b)
            changed += blocks[i][b] != expected;
        EXPECT_EQ(changed, 0u) << "block " << i;
        std::free(blocks[i]);
    }
}
