#pragma once

#include <algorithm>
#include <optional>
#include <string_view>

namespace morvi {

// A text of plain ASCII trimmed as QString::trimmed trims it; nullopt when it holds any other character.
inline std::optional<std::string_view> trimmedAscii(std::string_view t)
{
    if (std::any_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return std::nullopt;
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!t.empty() && space(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && space(t.back()))
        t.remove_suffix(1);
    return t;
}

} // namespace morvi
