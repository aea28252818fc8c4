#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "global/json.h"

namespace morvi {

// Equal bytes; the short texts of JSON maps (keys, colours, kinds) without a call.
[[gnu::always_inline]] inline bool sameJsonText(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size();
    if (n != b.size())
        return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n >= 8) {
        if (n > 16)
            return std::memcmp(p, q, n) == 0;
        std::uint64_t x0, y0, x1, y1;
        std::memcpy(&x0, p, 8);
        std::memcpy(&y0, q, 8);
        std::memcpy(&x1, p + n - 8, 8);
        std::memcpy(&y1, q + n - 8, 8);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    if (n >= 4) {
        std::uint32_t x0, y0, x1, y1;
        std::memcpy(&x0, p, 4);
        std::memcpy(&y0, q, 4);
        std::memcpy(&x1, p + n - 4, 4);
        std::memcpy(&y1, q + n - 4, 4);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != q[i])
            return false;
    return true;
}

// Equal and written alike: the same keys in the same order all the way down, numbers of the same kind and bits.
bool identicalJson(const Json& a, const Json& b);
bool identicalJson(const JsonObject& x, const JsonObject& y);

// identicalJson(), the numbers, flags and texts compared here without a call.
[[gnu::always_inline]] inline bool identicalJsonMember(const Json& a, const Json& b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case boost::json::kind::null: return true;
    case boost::json::kind::bool_: return a.get_bool() == b.get_bool();
    case boost::json::kind::int64: return a.get_int64() == b.get_int64();
    case boost::json::kind::uint64: return a.get_uint64() == b.get_uint64();
    case boost::json::kind::double_: {
        const double x = a.get_double(), y = b.get_double();
        return std::memcmp(&x, &y, sizeof(double)) == 0;
    }
    case boost::json::kind::string: return sameJsonText(a.get_string(), b.get_string());
    case boost::json::kind::array:
    case boost::json::kind::object: return identicalJson(a, b);
    }
    return false;
}

// Makes `target` a value written alike with `source`, keeping the numbers, lists, maps and texts of `target` where
// they hold the same keys and kinds instead of allocating them again.
void assignJsonInPlace(Json& target, const Json& source);

} // namespace morvi
