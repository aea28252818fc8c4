#include "common/services/database/bundled_template_sync.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "common/services/database/durable_file.h"

namespace morvi::BundledBlueprintTemplates {

namespace {
const QString kAssetPrefix = QStringLiteral("assets/bluePrints/");
const QString kResourceFolder = QStringLiteral(":/bluePrints");

QString resourcePath(const QString& assetPath)
{
    return QStringLiteral(":/") + assetPath.mid(QStringLiteral("assets/").size());
}
} // namespace

QString fileNameFromPath(const QString& path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]+"));
    const QStringList parts = path.split(separators, Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

bool isTemplateAsset(const QString& assetPath)
{
    if (!assetPath.startsWith(kAssetPrefix))
        return false;
    const QString name = fileNameFromPath(assetPath.mid(kAssetPrefix.size()));
    if (name.isEmpty() || name.startsWith(u'.'))
        return false;
    const QString lower = name.toLower();
    return lower.endsWith(QLatin1String(".qsvb")) || lower.endsWith(QLatin1String(".json"));
}

QStringList assetPaths()
{
    QStringList out;
    for (const QString& name : QDir(kResourceFolder).entryList(QDir::Files, QDir::Name)) {
        const QString path = kAssetPrefix + name;
        if (isTemplateAsset(path))
            out.push_back(path);
    }
    out.sort();
    return out;
}

QByteArray assetBytes(const QString& assetPath)
{
    QFile f(resourcePath(assetPath));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool hasSameBytes(const QString& filePath, const QByteArray& bytes)
{
    QFile f(filePath);
    if (!f.exists() || f.size() != bytes.size() || !f.open(QIODevice::ReadOnly))
        return false;
    return f.readAll() == bytes;
}

std::optional<QString> syncInto(const QString& folder)
{
    for (const QString& asset : assetPaths()) {
        QFile source(resourcePath(asset));
        if (!source.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read asset %1").arg(asset);
        const QByteArray bytes = source.readAll();
        const QString name = fileNameFromPath(asset);
        if (name.isEmpty())
            continue;
        const QString target = QDir(folder).filePath(name);
        if (hasSameBytes(target, bytes))
            continue;
        // A failed write leaves the old file in place.
        if (const DurableWriteResult written = writeFileDurably(target, bytes); !written.ok)
            return QStringLiteral("cannot write %1: %2").arg(target, written.error);
    }
    return std::nullopt;
}

} // namespace morvi::BundledBlueprintTemplates
