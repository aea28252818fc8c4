/*
 * Keeps the loaded blueprint documents and, apart from them, a map from document id to file path,
 * and sorts documents into market, template and local ones by where that path lies. The id alone
 * links the two, so adding or removing a document leaves its path entry as it was. Changes raise a
 * counter that screens observe; a caller with several changes to make can pass `notify` as false
 * and raise it once at the end. Folder tests compare path text and do not resolve links.
 */
#include "blueprint_app/services/blueprint_workspace_service.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace morvi {

namespace {
QString absolute(const QString& path)
{
    return QFileInfo(path).isAbsolute() ? path : QDir::current().absoluteFilePath(path);
}
} // namespace

QString blueprintRuntimeSessionStatusText(BlueprintRuntimeSessionStatus status)
{
    return status == BlueprintRuntimeSessionStatus::stopped ? QStringLiteral("BlueprintRuntimeSessionStatus.stopped")
                                                            : QStringLiteral("BlueprintRuntimeSessionStatus.idle");
}

void BlueprintWorkspaceService::replaceAll(std::vector<BlueprintDocument> docs, QHash<QString, QString> filePaths)
{
    // The paths go in before the documents, so whoever reacts to the new list already finds the
    // path of its documents.
    m_filePaths = std::move(filePaths);
    documents.assignAll(std::move(docs));
    notifyChanged();
}

void BlueprintWorkspaceService::addDocument(BlueprintDocument document, bool notify)
{
    documents.add(std::move(document));
    if (notify)
        notifyChanged();
}

void BlueprintWorkspaceService::removeDocumentsWhere(const std::function<bool(const BlueprintDocument&)>& test,
                                                     bool notify)
{
    // A test that matches nothing leaves the counter alone. The paths of removed documents stay in
    // the map until removeFilePath takes them out.
    const std::size_t removed = documents.removeWhere(test);
    if (notify && removed > 0)
        notifyChanged();
}

bool BlueprintWorkspaceService::setFilePath(const QString& id, const QString& path, bool notify)
{
    const auto it = m_filePaths.constFind(id);
    if (it != m_filePaths.cend() && *it == path)
        return false;
    m_filePaths.insert(id, path);
    if (notify)
        notifyChanged();
    return true;
}

std::optional<QString> BlueprintWorkspaceService::removeFilePath(const QString& id)
{
    // Unlike setFilePath this does not raise the counter; a caller whose screens must follow calls
    // notifyChanged itself.
    const auto it = m_filePaths.find(id);
    if (it == m_filePaths.end())
        return std::nullopt;
    QString path = *it;
    m_filePaths.erase(it);
    return path;
}

std::optional<QString> BlueprintWorkspaceService::filePathFor(const QString& id) const
{
    const auto it = m_filePaths.constFind(id);
    return it == m_filePaths.cend() ? std::nullopt : std::optional<QString>(*it);
}

bool BlueprintWorkspaceService::isPathInsideDirectory(const QString& path, const QString& directory)
{
    const QString p = absolute(path);
    QString d = absolute(directory);
    if (p == d)
        return true;
    // Exact, case-sensitive; the separator is appended first, so "market2" is not inside "market".
    const QChar sep = d.contains(u'\\') && !d.contains(u'/') ? QChar(u'\\') : QChar(u'/');
    if (!d.endsWith(sep))
        d += sep;
    return p.startsWith(d);
}

bool BlueprintWorkspaceService::isPathInsideMarketDirectory(const QString& path) const
{
    if (m_marketDirectory && isPathInsideDirectory(path, *m_marketDirectory))
        return true;
    // Used when the configured folder is not set or does not hold the path: two neighbouring parts
    // named exactly so mark a market file. "/data/blueprint/market/a.qsvb" splits into data,
    // blueprint, market and a.qsvb, and matches at i = 1.
    static const QRegularExpression separators(QStringLiteral("[\\\\/]+"));
    const QStringList parts = absolute(path).split(separators, Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        if (parts[i] == QLatin1String("blueprint") && parts[i + 1] == QLatin1String("market"))
            return true;
    return false;
}

bool BlueprintWorkspaceService::isMarketBlueprint(const QString& id) const
{
    const std::optional<QString> path = filePathFor(id);
    return path && isPathInsideMarketDirectory(*path);
}

bool BlueprintWorkspaceService::isLocalBlueprint(const QString& id) const
{
    // An id without a document is not local, although isMarketBlueprint is false for it too; hence
    // the search first.
    for (const BlueprintDocument& d : documents)
        if (d.id() == id)
            return !isMarketBlueprint(id);
    return false;
}

bool BlueprintWorkspaceService::isTemplateBlueprint(const QString& id) const
{
    const std::optional<QString> path = filePathFor(id);
    return path && m_templateDirectory && isPathInsideDirectory(*path, *m_templateDirectory);
}

std::vector<BlueprintDocument> BlueprintWorkspaceService::marketBlueprints() const
{
    std::vector<BlueprintDocument> out;
    for (const BlueprintDocument& d : documents)
        if (isMarketBlueprint(d.id()))
            out.push_back(d);
    return out;
}

std::vector<BlueprintDocument> BlueprintWorkspaceService::localBlueprints() const
{
    std::vector<BlueprintDocument> out;
    // A document without a path entry is neither market nor template, so a new, unsaved one counts
    // as local.
    for (const BlueprintDocument& d : documents)
        if (!isMarketBlueprint(d.id()) && !isTemplateBlueprint(d.id()))
            out.push_back(d);
    return out;
}

} // namespace morvi
