// Any bytes through the blueprint package reader: a document or a format error, never a crash,
// and a document that was read writes out and reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "blueprint_core/services/file_codec.h"

using namespace morvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static BlueprintFileCodecService codec;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto decoded = codec.decodeDocumentBytes(bytes);
    if (!decoded.ok()) {
        if (decoded.error.isEmpty())
            std::abort();  // a refusal always says why
        return 0;
    }
    // An asset path ending in "/" names a folder in a zip, which holds no bytes: such a package is
    // read, but it cannot be written back whole.
    for (const auto& [path, data] : BlueprintFileCodecService::collectAssetsFromMetadata(decoded.document->metadata()))
        if (path.endsWith(u'/'))
            return 0;
    const QByteArray again = codec.encodePackage(*decoded.document, false, 1);
    const auto back = codec.decodeDocumentBytes(again);
    if (!back.ok() || back.document->nodes() != decoded.document->nodes())
        std::abort();  // what we write, we read
    return 0;
}
