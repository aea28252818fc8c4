/*
 * Finds the blueprint packages below a folder, decodes them and hands them to the workspace
 * service in one replacement. Loading runs at most once per loader and is skipped when the
 * editor's controller is registered. User files and extensions are read before the shipped
 * templates, and both passes share one id-to-path hash, so on a clash the earlier file keeps its
 * id and the later one gets an id derived from its path. A file that cannot be read or decoded is
 * logged and left out, without stopping the rest.
 */
#include "blueprint_app/services/blueprint_workspace_loader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_core/services/file_codec.h"
#include "common/services/database/bundled_template_sync.h"
#include "common/services/database/data_folder.h"
#include "global/service_registry.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvi {

bool isRegularWorkspaceFile(const QString& path)
{
    // Resolves links first; the result is empty when the path does not exist, which also covers a
    // dangling link.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return false;
#ifdef Q_OS_UNIX
    struct stat st{};
    return ::stat(QFile::encodeName(resolved).constData(), &st) == 0 && S_ISREG(st.st_mode);
#else
    return QFileInfo(resolved).isFile();
#endif
}

std::optional<QByteArray> readRegularWorkspaceFile(const QString& path, qint64 maxBytes, QString* error)
{
    // Callers may pass a null `error` when they do not need the reason.
    auto fail = [&](const QString& why) -> std::optional<QByteArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!isRegularWorkspaceFile(path))
        return fail(QStringLiteral("not a regular file"));
#ifdef Q_OS_UNIX
    // Checked again on the open descriptor: the path may have been swapped for a device or a pipe meanwhile, and
    // a pipe's open does not wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("not a regular file"));
    }
    // Refuses by the reported size before anything is read; the bounded read further down covers a
    // size that changes afterwards.
    if (st.st_size > maxBytes) {
        ::close(fd);
        return fail(QStringLiteral("larger than %1 bytes").arg(maxBytes));
    }
    QFile file;
    // Once this open succeeds the QFile owns the descriptor and closes it on every later return,
    // so only the failure branch closes it by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file.errorString());
    }
#else
    QFile file(path);
    if (file.size() > maxBytes || !file.open(QIODevice::ReadOnly))
        return fail(file.size() > maxBytes ? QStringLiteral("larger than %1 bytes").arg(maxBytes) : file.errorString());
#endif
    // Bounded also when the file grows while it is read.
    QByteArray bytes = file.read(maxBytes + 1);
    // One byte more than the limit was asked for to tell a full file from an oversized one: with a
    // limit of 100, 100 bytes pass and 101 are refused.
    if (bytes.size() > maxBytes)
        return fail(QStringLiteral("larger than %1 bytes").arg(maxBytes));
    // read() returns what it has, possibly nothing, when it fails, so without this check a read
    // error would look like a short or empty file.
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    return bytes;
}

BlueprintWorkspaceLoader::BlueprintWorkspaceLoader(QString folder)
    : m_folder(std::move(folder))
{
}

void BlueprintWorkspaceLoader::ensureLoaded()
{
    if (m_loaded)
        return;
    // Set before the checks below, so a call that finds no service, or a load that throws, is not
    // repeated by the next call.
    m_loaded = true;
    // Once the editor has taken the workspace over, its documents are the workspace.
    if (ServiceRegistry::instance().isRegistered<BlueprintController>())
        return;
    auto* workspace = tryFind<BlueprintWorkspaceService>();
    if (!workspace)
        return;
    try {
        const QString folder = m_folder.isEmpty() ? DataFolder::ensureDataSubdirectory(QStringLiteral("blueprint")) : m_folder;
        // The tree may ask before the start-up sync has written the shipped templates.
        const QString templates = QDir(folder).filePath(QStringLiteral("template"));
        // A failed sync is only logged: the load goes on with the templates already on disk.
        if (QDir().mkpath(templates))
            if (const auto error = BundledBlueprintTemplates::syncInto(templates))
                qDebug().noquote() << "[BlueprintWorkspace] template sync failed:" << *error;
        loadInto(*workspace, folder);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[BlueprintWorkspace] load failed:" << QString::fromUtf8(e.what());
    }
}

namespace {

// Appends to both containers and relies on what earlier calls left in them: `paths` has to hold
// the id of each document already in the list, or clashes go unnoticed.
void appendPackages(const QString& folder, const QStringList& files, std::vector<BlueprintDocument>& documents,
                    QHash<QString, QString>& paths)
{
    const BlueprintFileCodecService codec;
    for (const QString& path : files) {
        QString why;
        const std::optional<QByteArray> bytes = readRegularWorkspaceFile(path, BlueprintFileCodecService::kMaxFileBytes, &why);
        if (!bytes) {
            qDebug().noquote() << "[BlueprintWorkspace] skipped" << path << why;
            continue;
        }
        const BlueprintDecodeResult decoded = codec.decodeDocumentBytes(*bytes);
        if (!decoded.ok()) {
            qDebug().noquote() << "[BlueprintWorkspace] skipped" << path << decoded.error;
            continue;
        }
        BlueprintDocument document = *decoded.document;
        if (paths.contains(document.id())) {
            BlueprintDocument::Changes changes;
            // The path is taken relative to the workspace folder, so the derived id stays the same
            // when the whole folder moves, but changes when the file is renamed or moved within
            // it.
            changes.id = BlueprintWorkspaceLoader::derivedDocumentId(document.id(), QDir(folder).relativeFilePath(path));
            document = document.copyWith(changes);
            // The derived id is taken as well, so the file is skipped; ids in the list stay
            // unique.
            if (paths.contains(document.id()))
                continue;
        }
        paths.insert(document.id(), path);
        documents.push_back(std::move(document));
    }
}

QStringList packagesBelow(const QString& folder)
{
    QStringList files;
    // ".blueprint": the installed marketplace extensions in "market".
    QDirIterator it(folder, {QStringLiteral("*.qsvb"), QStringLiteral("*.blueprint")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir::cleanPath(it.next());
        if (isRegularWorkspaceFile(path))
            files << path;
    }
    // Directory iteration has no guaranteed order. Sorting makes the same file win a shared id on
    // each load, as long as the set of files is unchanged.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// The first ten hex digits of the path's SHA-1 follow an underscore, so the result is 11
// characters longer than `id`.
QString BlueprintWorkspaceLoader::derivedDocumentId(const QString& id, const QString& relativePath)
{
    return id + QLatin1Char('_')
        + QString::fromLatin1(QCryptographicHash::hash(relativePath.toUtf8(), QCryptographicHash::Sha1).toHex().left(10));
}

// Checks the form only, without the path: for the id "abc" a match has 14 characters, an
// underscore at index 3 and lowercase hex digits at 4 to 13. An empty id matches nothing.
bool BlueprintWorkspaceLoader::isDerivedDocumentId(const QString& candidate, const QString& id)
{
    if (id.isEmpty() || candidate.size() != id.size() + 11 || !candidate.startsWith(id) || candidate[id.size()] != u'_')
        return false;
    for (qsizetype i = id.size() + 1; i < candidate.size(); ++i)
        if (!QStringLiteral("0123456789abcdef").contains(candidate[i]))
            return false;
    return true;
}

void BlueprintWorkspaceLoader::loadInto(BlueprintWorkspaceService& workspace, const QString& folder)
{
    workspace.setMarketDirectory(QDir(folder).filePath(QStringLiteral("market")));
    workspace.setTemplateDirectory(QDir(folder).filePath(QStringLiteral("template")));
    QHash<QString, QString> paths;
    std::vector<BlueprintDocument> documents = readDocuments(folder, paths);
    // `paths` has one entry per document, under its final id, so the two belong together and are
    // handed over together.
    workspace.replaceAll(std::move(documents), std::move(paths));
}

std::vector<BlueprintDocument> BlueprintWorkspaceLoader::readDocuments(const QString& folder, QHash<QString, QString>& paths)
{
    // The user's files and extensions first, then the shipped templates.
    const QString templates = QDir::cleanPath(QDir(folder).filePath(QStringLiteral("template"))) + QLatin1Char('/');
    QStringList files = packagesBelow(folder);
    // Templates are read by the call further down; left in here they would be loaded twice, the
    // second time under derived ids. The slash ending the prefix keeps a sibling such as
    // "template2" in the list.
    files.removeIf([&](const QString& path) { return path.startsWith(templates); });
    std::vector<BlueprintDocument> documents;
    appendPackages(folder, files, documents, paths);
    appendTemplatePackages(folder, documents, paths);
    return documents;
}

// Takes the workspace folder, not the template folder, so that derived ids hash paths beginning
// with "template/". A missing template folder adds nothing.
void BlueprintWorkspaceLoader::appendTemplatePackages(const QString& folder, std::vector<BlueprintDocument>& documents,
                                                      QHash<QString, QString>& paths)
{
    const QString templates = QDir(folder).filePath(QStringLiteral("template"));
    if (QDir(templates).exists())
        appendPackages(folder, packagesBelow(templates), documents, paths);
}

} // namespace morvi
