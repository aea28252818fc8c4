#pragma once

#include <QDir>
#include <QLibrary>
#include <QStringList>

namespace morvi {

// Loads module `name` from the first of `folders` that holds one exporting `symbol`, into `module`: the symbol, or
// null when none does (the module then stays unloaded).
inline QFunctionPointer loadModuleSymbol(QLibrary& module, const QStringList& folders, const QString& name,
                                         const char* symbol)
{
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        module.setFileName(QDir(folder).filePath(name));
        if (!module.load())
            continue;
        if (const QFunctionPointer found = module.resolve(symbol))
            return found;
        module.unload();
    }
    return nullptr;
}

} // namespace morvi
