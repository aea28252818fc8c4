// Text look-ups for the blueprint fuzz targets: every key stands for itself, as on a worker
// thread without tables.
#include "common/i18n/translation.h"

namespace morvi {

TranslationHost& TranslationHost::current()
{
    thread_local TranslationHost host;
    return host;
}

std::optional<QString> TranslationHost::find(const QString&) const { return std::nullopt; }

QString lookUpText(const QString& key) { return key; }
QString lookUpTextWithParams(const QString& key, const TextParams&) { return key; }

} // namespace morvi
