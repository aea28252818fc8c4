/*
 * Gives access to the zip implementation, either linked in or looked up in a module at run time,
 * depending on MORVI_ZIP_LINKED.
 */
#include "common/utils/zip_archive.h"

#include <QDebug>

#ifdef MORVI_ZIP_LINKED
extern "C" morvi::ZipArchives* morvi_create_zip_archives();
#else
#include <QLibrary>

#include "global/module_loader.h"
#endif

namespace morvi {

ZipArchives* zipArchives()
{
    // The static runs the lambda once, even with several threads calling. A null result is kept as
    // well, so a failed load is not tried again.
    static ZipArchives* const archives = []() -> ZipArchives* {
#ifdef MORVI_ZIP_LINKED
        return morvi_create_zip_archives();
#else
        // Loaded once and kept.
        static QLibrary module;
        if (const auto factory = loadModuleFactory<ZipArchives* (*)()>(
                module, QStringLiteral("morvi_zip"), "morvi_create_zip_archives", QStringLiteral(MORVI_ZIP_MODULE_DIR)))
            return factory();
        qWarning().noquote() << "[zip] zip module not found";
        return nullptr;
#endif
    }();
    return archives;
}

} // namespace morvi
