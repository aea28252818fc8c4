/*
 * Gives blueprint editor tests a real BlueprintController over a temporary folder, with time and
 * dialogs under the case's control. EditorCase installs its manual clock, resets the service
 * registry and hands it a new controller; the raw editor pointer lasts until the next reset. A
 * case that needs dialogs calls installUi once the editor runs, sets the answers on the returned
 * object and reads back what was recorded. Files are written through the editor's file writer, so
 * a case flushes before it looks at the disk.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "common/i18n/translation.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"

namespace morvi::test {

// A port of the shipped catalogue, found by what a case needs of it.
struct CatalogPort
{
    QString schemaId;
    QString key;
    BlueprintPortSchema port;
};

// Takes the first match in catalogue order and returns copies, with nothing pointing back into the
// catalogue; nullopt means no port on the chosen side fits.
inline std::optional<CatalogPort> findPort(bool output, const std::function<bool(const BlueprintNodeSchema&, const BlueprintPortSchema&)>& pred)
{
    for (const BlueprintNodeSchema& s : *BlueprintNodeCatalog::instance().schemas())
        for (const BlueprintPortSchema& p : output ? s.outputs : s.inputs)
            if (pred(s, p))
                return CatalogPort{s.id, p.key, p};
    return std::nullopt;
}

inline const BlueprintNodeSchema* schemaOf(const QString& id)
{
    for (const BlueprintNodeSchema& s : *BlueprintNodeCatalog::instance().schemas())
        if (s.id == id)
            return &s;
    return nullptr;
}

// Dialogs answered by the case; no window.
class ScriptedEditorUi final : public BlueprintEditorUiHooks, public BlueprintFileDialogs
{
public:
    bool navigation = true;
    bool confirmAnswer = true;
    int confirmCount = 0;
    QStringList alerts;
    std::optional<QString> openAnswer;
    std::optional<QString> saveAnswer;
    QString proposedName;

    bool hasNavigationContext() const override { return navigation; }
    void showAlert(const QString& message, BlueprintAlertType) override { alerts << message; }
    // Counts the question before answering, so a case can tell "asked and refused" from "never
    // asked".
    QCoro::Task<bool> confirm(QString, QString) override
    {
        ++confirmCount;
        co_return confirmAnswer;
    }
    void showLoadingMask(const QString&) override {}
    void hideLoadingMask() override {}
    BlueprintFileDialogs& fileDialogs() override { return *this; }
    QCoro::Task<std::optional<QString>> openFile(const QString&, const QStringList&) override { co_return openAnswer; }
    QCoro::Task<std::optional<QString>> saveFile(const QString& suggested) override
    {
        // Recorded before the answer is given, so the suggested name can be checked even when
        // saveAnswer is empty and the dialog counts as cancelled.
        proposedName = suggested;
        co_return saveAnswer;
    }
};

// An editor over a temporary workspace folder, on a manual clock.
class EditorCase : public ::testing::Test
{
protected:
    // The clock is in place before startEditor builds the controller, so the controller never sees
    // another one. A failed ASSERT here leaves editor null, and TearDown still runs.
    void SetUp() override
    {
        Translation::ensureRegistered();
        Clock::setInstance(&clock);
        ServiceRegistry::instance().reset();
        ASSERT_TRUE(dir.isValid());
        storage = dir.path() + QStringLiteral("/blueprint");
        startEditor();
    }
    void TearDown() override
    {
        if (editor)
            await(editor->fileWriter().flush());
        ServiceRegistry::instance().reset();
        // The clock is a member of this fixture, so the global pointer must be cleared before the
        // fixture is destroyed.
        Clock::setInstance(nullptr);
    }

    // Also restarts the editor within a case: pending writes are flushed, then a new controller
    // opens the same storage. The registry reset drops hooks from installUi too, so they have to
    // be installed again.
    void startEditor()
    {
        if (editor)
            await(editor->fileWriter().flush());
        ServiceRegistry::instance().reset();
        editor = &ServiceRegistry::instance().put(std::make_unique<BlueprintController>(nullptr, nullptr, storage));
    }

    ScriptedEditorUi& installUi()
    {
        auto ui = std::make_unique<ScriptedEditorUi>();
        ScriptedEditorUi* raw = ui.get();
        ServiceRegistry::instance().put<BlueprintEditorUiHooks>(std::move(ui));
        return *raw;
    }

    BlueprintDocument createBlank()
    {
        clock.advance(1);
        return *await(editor->createBlueprint(QStringLiteral("case")));
    }

    BlueprintDocument active() const { return *editor->activeBlueprint(); }

    void flush() { await(editor->fileWriter().flush()); }

    // The new node's id is read from the selection, which relies on addNodeFromSchema selecting
    // what it adds. The clock step grows by one with each call (1, 2, 3 microseconds, 6 in total
    // after three), so no two nodes are added at the same reading.
    QString addNode(const QString& schemaId, QPointF at)
    {
        const BlueprintNodeSchema* schema = schemaOf(schemaId);
        EXPECT_TRUE(schema) << schemaId.toStdString();
        if (!schema)
            return {};
        clock.addMicros(++micros);
        editor->addNodeFromSchema(*schema, at);
        return editor->state.selectedNodeId.value().value_or(QString());
    }

    bool lastLogIs(const QString& level, const QString& key, const QList<QPair<QString, QString>>& params = {}) const
    {
        return !editor->logRecords.isEmpty() && editor->logRecords[0].level == level
               && editor->logRecords[0].message == BlueprintController::text(key, params);
    }

    // An empty result stands for no known path, a file that cannot be opened, or an empty file
    // alike.
    QByteArray fileOf(const QString& id) const
    {
        const auto path = editor->workspace().filePathFor(id);
        if (!path)
            return {};
        QFile f(*path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    ManualClock clock;
    QTemporaryDir dir;
    QString storage;
    BlueprintController* editor = nullptr;
    qint64 micros = 0;
};

inline std::string encoded(const BlueprintDocument& d)
{
    std::string out;
    d.appendJsonText(out, d.metadata(), 2);
    return out;
}

} // namespace morvi::test
