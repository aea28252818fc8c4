#pragma once

#include <QCoreApplication>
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

// The factory module `name` exports as `symbol`, from the module beside the executable or in the folder the
// build put it in; null when neither holds it.
template <typename Factory>
Factory loadModuleFactory(QLibrary& module, const QString& name, const char* symbol, const QString& buildFolder)
{
    return reinterpret_cast<Factory>(
        loadModuleSymbol(module, {QCoreApplication::applicationDirPath(), buildFolder}, name, symbol));
}

} // namespace morvi
