#pragma once

// A strategy package put into the app's data folder before start, and its backtest started from the home page's
// resource tree with real clicks: the right-click menu of the tree's first local entry, its first item "Backtest".
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>

#include "blueprint_core/services/file_codec.h"
#include "common/services/database/bundled_template_sync.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/context_menu_probe.h"
#include "e2e/xvfb_display.h"

namespace morvi::e2e {

// The package in the data folder's blueprint folder, where the editor loads its strategies from.
inline bool writeBlueprintPackage(const AppProcess& app, const BlueprintDocument& doc, qint64 savedAt)
{
    const QString folder = QDir(app.programDir()).filePath(QStringLiteral("data/blueprint"));
    QDir().mkpath(folder);
    QFile f(QDir(folder).filePath(doc.id() + QStringLiteral(".blueprint")));
    return f.open(QIODevice::WriteOnly) && f.write(BlueprintFileCodecService().encodePackage(doc, true, savedAt)) > 0;
}

// The shipped templates as the trader's own blueprints (the tree lists only those), in the templates' order: each
// under its own id "own_<n>" (the shipped packages share one), its file older than any written later, so the tree
// lists them after those and among themselves by path. Their paths, or empty when one could not be written.
inline QStringList writeShippedTemplatesAsOwn(const AppProcess& app)
{
    QStringList paths;
    const QStringList assets = BundledBlueprintTemplates::assetPaths();
    for (qsizetype i = 0; i < assets.size(); ++i) {
        const BlueprintDecodeResult decoded = BlueprintFileCodecService().decodeDocumentBytes(BundledBlueprintTemplates::assetBytes(assets[i]));
        if (!decoded.ok())
            return {};
        const BlueprintDocument& t = *decoded.document;
        const BlueprintDocument own(QStringLiteral("own_%1").arg(i + 1), t.name(), t.version(), t.updatedAtMs(), t.nodes(),
                                    t.connections(), t.metadata());
        const qint64 savedAt = 1700000000000;
        if (!writeBlueprintPackage(app, own, savedAt))
            return {};
        const QString path = QDir(app.programDir()).filePath(QStringLiteral("data/blueprint/") + own.id() + QStringLiteral(".blueprint"));
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(QDateTime::fromMSecsSinceEpoch(savedAt), QFileDevice::FileModificationTime))
            return {};
        paths << path;
    }
    return paths;
}

// The document under its own id and name with the symbol and interval of its own settings set (top level and
// execution block), and any other settings given.
inline BlueprintDocument withRunSettings(const BlueprintDocument& doc, const QString& id, const QString& name, const QString& symbol,
                                         const QString& interval, JsonObject extra = {})
{
    JsonObject metadata = doc.metadata();
    metadata["symbol"] = boost::json::string_view(symbol.toStdString());
    metadata["interval"] = boost::json::string_view(interval.toStdString());
    JsonObject execution = metadata.contains("execution") && metadata["execution"].is_object() ? metadata["execution"].as_object()
                                                                                                 : JsonObject{};
    execution["interval"] = boost::json::string_view(interval.toStdString());
    metadata["execution"] = std::move(execution);
    for (const auto& kv : extra)
        metadata[kv.key()] = kv.value();
    return BlueprintDocument(id, name, doc.version(), doc.updatedAtMs(), doc.nodes(), doc.connections(), std::move(metadata));
}

namespace tree_detail {

using image::near;

using image::bandsOf;

} // namespace tree_detail

// Signs past the start, shows the editor's page once (the tree's menu acts through the editor) and home again,
// right-clicks the first entry of the tree's "Local" folder and picks "Backtest". Empty when the click was made,
// else what failed (with the picture saved under `tag`).
inline QString startBacktestFromTree(AppProcess& app, XvfbDisplay& display, const QString& tag)
{
    using namespace tree_detail;
    if (!app.waitForFirstFrame())
        return QStringLiteral("no first frame");
    const auto window = mainWindowPastLogin(app, display);
    if (!window)
        return QStringLiteral("no main window");
    if (!app.waitForOutput(QStringLiteral("[ResourceManagement] tree "), 30000))
        return QStringLiteral("no resource tree");
    const QImage first = window->grabSettled();
    const QRect quotes(50, 45, 290, 100);
    if (!display.click(window->toScreen({24, 43 + 3 * 53 + 24}))
        || !app.waitUntil([&] { return image::differingShare(first, window->grab(), quotes, 12) > 0.1; }, 10000))
        return QStringLiteral("no editor page ") + XvfbDisplay::save(window->grab(), tag + QStringLiteral("-no-editor"));
    window->grabSettled();
    if (!display.click(window->toScreen({24, 43 + 24}))
        || !app.waitUntil([&] { return image::differingShare(first, window->grab(), quotes, 12) < 0.02; }, 10000))
        return QStringLiteral("no home page ") + XvfbDisplay::save(window->grab(), tag + QStringLiteral("-no-home"));
    const QImage home = window->grabSettled();
    XvfbDisplay::save(home, tag + QStringLiteral("-1-home"));

    // The tree in the left panel's lower half: its orange "Add" and "Create" on the account and blueprint rows, then
    // the "Local" folder and its first entry, the package written (the shipped templates follow it).
    const QRect panel(50, home.height() / 2, 285, home.height() / 2 - 30);
    const auto orange = bandsOf(home, QRect(panel.center().x(), panel.top(), panel.width() / 2, panel.height()),
                                [](QRgb c) { return near(c, 0xFFFF5714, 60); });
    if (orange.size() < 2)
        return QStringLiteral("no blueprint root ") + XvfbDisplay::save(home, tag + QStringLiteral("-no-create"));
    const QRect below(panel.left() + 80, orange[1].second + 4, panel.width() - 80, panel.bottom() - orange[1].second - 4);
    const auto rows = bandsOf(home, below, [](QRgb c) { return qRed(c) > 150 && qGreen(c) > 150 && qBlue(c) > 150; });
    if (rows.size() < 2)
        return QStringLiteral("no tree rows ") + XvfbDisplay::save(home, tag + QStringLiteral("-no-rows"));
    const QPoint row = window->toScreen({panel.left() + 150, (rows[1].first + rows[1].second) / 2});

    // Its menu, found where it opened (above the pointer near the window's foot); its first entry is "Backtest".
    const QImage beforeMenu = display.screenshot();
    if (!display.click(row, 3))
        return QStringLiteral("no right click");
    const QRect menuArea(window->toScreen({0, 0}), window->geometry().size());
    std::optional<QRect> menu;
    if (!app.waitUntil(
            [&] {
                menu = openedContextMenu(beforeMenu, display.screenshot(), menuArea);
                return menu && menu->height() > 150;
            },
            10000))
        return QStringLiteral("no menu ") + XvfbDisplay::save(display.screenshot(), tag + QStringLiteral("-no-menu"));
    // Its picture steady: the menu whole.
    window->grabSettled();
    menu = openedContextMenu(beforeMenu, display.screenshot(), menuArea);
    if (!menu)
        return QStringLiteral("menu gone");
    XvfbDisplay::save(display.screenshot(), tag + QStringLiteral("-2-menu"));
    if (!display.click(firstContextMenuEntry(*menu)))
        return QStringLiteral("no click on Backtest");
    return {};
}

// Until the run the tree started has ended: its closing diagnostics logged (true), or its failure shown or
// logged, or the time up (false).
inline bool waitForBacktestEnd(AppProcess& app, int timeoutMs)
{
    const auto ended = [&] {
        const QString out = app.output();
        return out.contains(QStringLiteral("[backtest][done]")) || out.contains(QStringLiteral("[BlueprintExecution][ERROR]"))
               || out.contains(QStringLiteral("Backtest cannot be started"));
    };
    return app.waitUntil(ended, timeoutMs) && app.output().contains(QStringLiteral("[backtest][done]"));
}

// A case on its own private display, no window manager.
class TreeBacktestCase : public XvfbCase
{
protected:
    void SetUp() override { startDisplay(XvfbDisplay::WindowManager::None); }
};

} // namespace morvi::e2e
