// Any text through the lenient document reader, the writer and the compiler: no crash, and a
// document written once reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "blueprint_core/services/compiler.h"

using namespace morvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto parsed = parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed)
        return 0;
    const BlueprintDocument doc = BlueprintDocument::fromJson(*parsed, 1);
    const std::string once = doc.encode();
    const auto reparsed = parseJson(once);
    if (!reparsed)
        std::abort();
    if (BlueprintDocument::fromJson(*reparsed, 1).encode() != once)
        std::abort();  // reading repairs once; a written document is stable
    static BlueprintCompilerService compiler;
    const auto result = compiler.compile(doc);
    if (result.success != result.compiled.has_value())
        std::abort();
    return 0;
}
