// Any command-line argument or handed-over text through the deep-link parser.
#include <cstddef>
#include <cstdint>

#include <QString>
#include <QUrl>

#include "windowing/services/deep_link.h"

using namespace morvi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Invalid UTF-8 becomes replacement characters, so any input bytes give a text to parse.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    DeepLinks::resolveMarketExtensionIdFromText(text);
    const QUrl uri(text, QUrl::TolerantMode);
    // The URL goes on without a validity or scheme check, so these helpers must also cope with
    // invalid and foreign ones.
    DeepLinks::resolveMarketExtensionIdFromUri(uri);
    DeepLinks::isSupportedDeepLinkScheme(uri);
    DeepLinks::pickQueryValue(uri);
    DeepLinks::normalizeDeepLinkId(text);
    return 0;
}
