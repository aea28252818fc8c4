// HTX market frames (seeds in corpus/decode_htx/) through the market frame decoder.
#include "market_decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    morvi::fuzz::fuzzFrame(data, size, true);
    return 0;
}
