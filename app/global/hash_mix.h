#pragma once

#include <cstddef>

namespace morvi {

// Folds v into the running hash h (order matters: mixing a then b differs from b then a).
inline void hashMix(std::size_t& h, std::size_t v)
{
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

} // namespace morvi
