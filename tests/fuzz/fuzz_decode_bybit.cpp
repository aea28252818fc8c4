// Bybit market frames (seeds in corpus/decode_bybit/) through the market frame decoder.
#include "market_decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    morvi::fuzz::fuzzFrame(data, size, false);
    return 0;
}
