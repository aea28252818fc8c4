#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include "common/services/home_data_list/home_data_list_controller.h"
#include "global/json.h"


namespace morvi {

class ContextMenuHost;
class HomeDataListController;
class InputWidget;
struct RuntimeLogEntry;

// The tab bar of the home block: titles with counts, the active tab's underline, the search box.
class HomeDataListTabBar final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 34;
    static constexpr int kTabHeight = 28;

    explicit HomeDataListTabBar(HomeDataListController* controller, QWidget* parent = nullptr);
    void rebuild();
    void scheduleRebuild();
    QStringList titles() const { return m_titles; }
    // Tab rectangles in this widget's coordinates, and the row's scale when it is too wide.
    QList<QRect> tabRects() const { return m_rects; }
    qreal scale() const { return m_scale; }
    InputWidget* search() const { return m_search; }
    static qreal calcTabWidth(const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutTabs();

    QPointer<HomeDataListController> m_controller;
    QStringList m_titles;
    QList<QRect> m_rects;         // on the widget, scaled
    QList<QRect> m_logicalRects;  // at full size
    qreal m_scale = 1;
    InputWidget* m_search = nullptr;
    int m_searchTab = -1;
    bool m_rebuildScheduled = false;
};

// The block of tables under the home chart board.
class HomeDataListPage final : public QWidget
{
    Q_OBJECT

public:
    // Builds the table of one tab ("Futures" or "Spot", tab index); other folders add theirs.
    using TableFactory = std::function<QWidget*(HomeDataListController& controller, HomeDataListPage& page)>;
    static void registerTable(const QString& mode, int index, TableFactory factory);

    explicit HomeDataListPage(QWidget* parent = nullptr);
    ~HomeDataListPage() override;

    HomeDataListController* controller() const { return m_controller; }
    HomeDataListTabBar* tabBar() const { return m_tabBar; }
    QWidget* content() const { return m_content; }
    ContextMenuHost* menuHost() const { return m_menuHost; }
    ContextMenuHost* positionMenuHost() const { return m_positionMenuHost; }
    QTextEdit* runtimeLogView() const { return m_log; }

    // The error presenter of inline edits: an alert titled "modify_failed".
    void showTpSlModifyErrorDialog(const QString& message);
    // Logo of the row's platform (when there is one) and its account text, "--" when empty.
    static QWidget* buildAccountCell(const JsonObject& row, std::optional<QColor> accountColor = std::nullopt);
    void showRuntimeLogContextMenu(const QPoint& global);
    // The focus into the block, so its key commands apply.
    void focusShortcutHost();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildContent();
    void renderRuntimeLog();

    QPointer<HomeDataListController> m_controller;
    HomeDataListTabBar* m_tabBar = nullptr;
    ContextMenuHost* m_menuHost = nullptr;
    ContextMenuHost* m_positionMenuHost = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_shortcutHost = nullptr;
    QPointer<QWidget> m_content;
    QPointer<QTextEdit> m_log;
    QString m_contentKey;
};

} // namespace morvi
