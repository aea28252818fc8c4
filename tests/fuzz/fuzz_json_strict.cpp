// The strict readers and the order-keeping key removal on any parsed object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "global/json.h"

using namespace morvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<Json> parsed = parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed || !parsed->is_object())
        return 0;
    const JsonObject& obj = parsed->get_object();
    std::vector<std::string> keys;
    for (const auto& kv : obj) {
        keys.emplace_back(kv.key().data(), kv.key().size());
        const std::string& key = keys.back();
        QString error;
        const bool isString = JsonStrict::str(*parsed, key, &error).has_value();
        if (isString != kv.value().is_string() || (isString && !error.isEmpty()))
            std::abort();
        error.clear();
        const bool isNumber = JsonStrict::num(*parsed, key, &error).has_value();
        if (isNumber != kv.value().is_number())
            std::abort();
        error.clear();
        // A present member gives a value or an error; null counts as absent.
        if (!kv.value().is_null() && JsonStrict::integer(*parsed, key, &error).has_value() == !error.isEmpty())
            std::abort();
        error.clear();
        JsonStrict::boolean(*parsed, key, &error);
    }
    // Removing any one key leaves the others in their order.
    for (std::size_t i = 0; i < keys.size() && i < 16; ++i) {
        JsonObject copy = obj;
        if (!eraseKey(copy, keys[i]) || copy.contains(keys[i]))
            std::abort();
        std::size_t k = 0;
        for (const auto& kv : copy) {
            if (k == i)
                ++k;
            if (std::string_view(kv.key().data(), kv.key().size()) != keys[k])
                std::abort();
            ++k;
        }
    }
    return 0;
}
