#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QString>
#include <QStringList>

#include "blueprint_core/models/graph.h"
#include "global/rx.h"

namespace morvi {

// The blueprint documents the editor has loaded, the file of each, and a change counter screens observe. A
// document is a market blueprint when its file lies in the data folder's "blueprint/market" folder, a template when
// it lies in the template folder; every other one is local. No file input or output of its own.
class BlueprintWorkspaceService
{
public:
    RxList<BlueprintDocument> documents;
    Rx<int> versionRx;

    void replaceAll(std::vector<BlueprintDocument> docs, QHash<QString, QString> filePaths);
    void addDocument(BlueprintDocument document, bool notify = true);
    void removeDocumentsWhere(const std::function<bool(const BlueprintDocument&)>& test, bool notify = true);
    // False when the id already maps to exactly that path.
    bool setFilePath(const QString& id, const QString& path, bool notify = true);
    std::optional<QString> removeFilePath(const QString& id);
    std::optional<QString> filePathFor(const QString& id) const;
    void notifyChanged() { versionRx.set(versionRx.value() + 1); }
    int version() const { return versionRx.value(); }

    void setMarketDirectory(std::optional<QString> path) { m_marketDirectory = std::move(path); }
    const std::optional<QString>& marketDirectory() const { return m_marketDirectory; }
    void setTemplateDirectory(std::optional<QString> path) { m_templateDirectory = std::move(path); }

    bool isPathInsideMarketDirectory(const QString& path) const;
    bool isMarketBlueprint(const QString& id) const;
    bool isLocalBlueprint(const QString& id) const;
    // A shipped template loaded for the mounts made of it; neither list shows it.
    bool isTemplateBlueprint(const QString& id) const;
    std::vector<BlueprintDocument> marketBlueprints() const;
    // The trader's own documents: neither market blueprints nor templates.
    std::vector<BlueprintDocument> localBlueprints() const;

    // The path equals the folder or begins with it and a separator.
    static bool isPathInsideDirectory(const QString& path, const QString& directory);

private:
    QHash<QString, QString> m_filePaths;
    std::optional<QString> m_marketDirectory;
    std::optional<QString> m_templateDirectory;
};

enum class BlueprintRuntimeSessionStatus
{
    idle,
    stopped,
};

QString blueprintRuntimeSessionStatusText(BlueprintRuntimeSessionStatus status);

struct BlueprintRuntimeSessionSnapshot
{
    QString blueprintId;
    QString sessionId;
    BlueprintRuntimeSessionStatus status = BlueprintRuntimeSessionStatus::idle;
    qint64 atMs = 0;
    QString message;
    bool operator==(const BlueprintRuntimeSessionSnapshot&) const = default;

    static BlueprintRuntimeSessionSnapshot idleSnapshot() { return {}; }
    static BlueprintRuntimeSessionSnapshot stoppedSnapshot()
    {
        BlueprintRuntimeSessionSnapshot s;
        s.status = BlueprintRuntimeSessionStatus::stopped;
        return s;
    }
};

// The editor's runtime session for the active blueprint, as one observable value.
class BlueprintRuntimeSessionService
{
public:
    Rx<BlueprintRuntimeSessionSnapshot> session{BlueprintRuntimeSessionSnapshot::idleSnapshot()};

    const BlueprintRuntimeSessionSnapshot& snapshot() const { return session.value(); }
    void resetSession() { session.set(BlueprintRuntimeSessionSnapshot::idleSnapshot()); }
    void stopSession()
    {
        if (session.value().status != BlueprintRuntimeSessionStatus::idle)
            session.set(BlueprintRuntimeSessionSnapshot::stoppedSnapshot());
    }
};

} // namespace morvi
