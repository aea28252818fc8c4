// Any text through the lenient document reader, the writer and the compiler: no crash, and a
// document written once reads back to the same text. The one-pass reader, which reads the node and
// connection lists straight into the model, gives the document of the whole-tree reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "blueprint_core/models/json_text.h"
#include "blueprint_core/services/compiler.h"

using namespace morvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parseJson(text);
    auto onePass = parseBlueprintDocumentText(text, {}, nullptr, true);
    if (parsed.has_value() != onePass.has_value())
        std::abort();
    if (!parsed)
        return 0;
    const BlueprintDocument doc = BlueprintDocument::fromJson(*parsed, 1);
    const std::string once = doc.encode();
    if (BlueprintDocument::fromDocumentTree(std::move(*onePass), 1).encode() != once)
        std::abort();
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
