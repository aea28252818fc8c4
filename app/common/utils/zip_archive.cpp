#include "common/utils/zip_archive.h"

#include <QCoreApplication>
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
    static ZipArchives* const archives = []() -> ZipArchives* {
#ifdef MORVI_ZIP_LINKED
        return morvi_create_zip_archives();
#else
        // Beside the executable or where the build put it; loaded once and kept.
        using Factory = ZipArchives* (*)();
        static QLibrary module;
        const QStringList folders{QCoreApplication::applicationDirPath(), QStringLiteral(MORVI_ZIP_MODULE_DIR)};
        if (const auto factory = reinterpret_cast<Factory>(
                loadModuleSymbol(module, folders, QStringLiteral("morvi_zip"), "morvi_create_zip_archives")))
            return factory();
        qWarning().noquote() << "[zip] zip module not found";
        return nullptr;
#endif
    }();
    return archives;
}

} // namespace morvi
