// Any text through parseJson, the lenient readers and the writer: no crash, and what we
// write reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "global/json.h"

using namespace morvi;

namespace {

void readAll(const Json& v, int depth)
{
    if (depth > 64)
        return;
    JsonRead::asStr(v);
    JsonRead::asNumOpt(v);
    JsonRead::asIntOpt(v);
    JsonRead::asBool(v, true);
    if (const JsonObject* o = v.if_object()) {
        for (const auto& kv : *o) {
            const std::string_view key(kv.key().data(), kv.key().size());
            if (&JsonRead::field(v, key) != &kv.value())
                std::abort();  // a look-up finds the member it iterates
            JsonRead::str(v, key);
            JsonRead::num(v, key);
            JsonRead::integer(v, key);
            JsonRead::boolean(v, key);
            JsonRead::object(v, key);
            JsonRead::array(v, key);
            readAll(kv.value(), depth + 1);
        }
    } else if (const JsonArray* a = v.if_array()) {
        for (const Json& item : *a)
            readAll(item, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Json> parsed = parseJson(text);
    if (!parsed)
        return 0;
    readAll(*parsed, 0);
    const std::string written = writeJson(*parsed);
    const std::optional<Json> back = parseJson(written);
    if (!back || writeJson(*back) != written || writeJson(*back, 2) != writeJson(*parsed, 2))
        std::abort();
    return 0;
}
