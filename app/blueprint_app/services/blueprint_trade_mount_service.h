#pragma once

#include <memory>

#include <optional>

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

// Every trade mount, in one observable list and in "mounts.json" in the data folder's "blueprint" folder. The
// list is the authority: the file is read once and after that only written, whole, through a temporary file.
// Writes run one at a time in request order; requests made while a write runs share the next one, which holds
// the list of its own moment.
class BlueprintTradeMountService final : public Controller
{
    Q_OBJECT

public:
    static constexpr const char* kSchema = "qixview-blueprint-trade-mounts-v1";
    static constexpr const char* kFileName = "mounts.json";

    // `folder` overrides the data folder's "blueprint" folder (tests).
    explicit BlueprintTradeMountService(QString folder = {});
    ~BlueprintTradeMountService() override;

    RxList<BlueprintTradeMount> mounts;
    bool isLoaded() const { return m_loaded; }

    // Starts the load without waiting for it.
    void onInit() override;
    // The one load of the process, shared by every caller.
    QCoro::Task<void> load();
    QCoro::Task<std::optional<BlueprintTradeMount>> findById(QString id);
    // Each change below is saved; when the write fails the list keeps the change and the error is thrown.
    // Replaces the mount with the same id in place, else appends it; then saves.
    QCoro::Task<void> upsert(BlueprintTradeMount mount);
    // Removes every mount with the id; saves even when none was there.
    QCoro::Task<void> remove(QString id);
    // New status, updatedAtMs now, startedAtMs now when running, stoppedAtMs now when stopped or error, lastError
    // as given (so a call without it clears the error). An unknown id changes and writes nothing.
    QCoro::Task<void> updateStatus(QString id, BlueprintTradeMountStatus status, QString lastError = {});
    // The mount's chart visual scene, a copy of `scene`; updatedAtMs unchanged. Unknown ids are ignored.
    QCoro::Task<void> updateChartVisualScene(JsonObject scene, QString mountId);
    // The same for a scene held elsewhere (null or not an object: an empty scene), copied only when it differs.
    QCoro::Task<void> updateChartVisualScene(std::shared_ptr<const Json> scene, QString mountId);

    QString mountFilePath() const;

signals:
    void written(quint64 generation, QString error);

private:
    // Writes the list; a failed write throws its error, and the list keeps the change.
    QCoro::Task<void> persist();
    QCoro::Task<void> writeLoop();
    void loadNow();
    static QByteArray encode(const std::vector<BlueprintTradeMount>& items, qint64 updatedAtMs);

    QString m_folderOverride;
    bool m_loaded = false;
    // Set when the file on disk could not be read: it is moved aside before the first write covers it.
    bool m_keepAsideBeforeWrite = false;
    bool m_writing = false;
    quint64 m_requested = 0;
    quint64 m_written = 0;
    // Per mount, the scene value its stored scene was last made from or found equal to.
    QHash<QString, std::shared_ptr<const Json>> m_storedScenes;
    QString m_lastError;
    quint64 m_lastErrorGeneration = 0;
};

} // namespace morvi
