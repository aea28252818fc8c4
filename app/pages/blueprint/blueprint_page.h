#pragma once

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "blueprint_app/editor/blueprint_state.h"

class QVariantAnimation;

namespace morvi {

class BlueprintCanvasToolbar;
class BlueprintCanvasView;
class ContextMenuHost;
class QStackedWidgetHolder;

// The editor tab strip: one 180 x 30 tab per open document, the active one lighter with an accent top line and
// its close button, a dot on every tab with unsaved changes.
class BlueprintEditorTabs final : public QWidget
{
    Q_OBJECT
public:
    explicit BlueprintEditorTabs(QWidget* parent = nullptr);
    static constexpr int kTabWidth = 180;
    static constexpr int kHeight = 30;
    static constexpr int kLookMs = 120;

    // How far the tab of the document has moved to the active look, 0 .. 1.
    double activeAmount(const QString& id) const;
    bool lookAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void syncActive();
    int tabAt(qreal x) const;
    const QImage& icon(const QString& name, int size, QRgb color);

    int m_scroll = 0;
    int m_hoverClose = -1;
    QString m_active;
    QString m_previous;
    QVariantAnimation* m_look = nullptr;
    QHash<QString, QImage> m_icons;
};

// The canvas commands above the canvas.
// Tabs, toolbar and canvas, or the empty state when no document is open.
class BlueprintCanvasPage final : public QWidget
{
    Q_OBJECT
public:
    explicit BlueprintCanvasPage(QWidget* parent = nullptr);
    BlueprintCanvasView* canvasView() const { return m_canvas; }
    void saveActive();

private:
    void syncContent();
    BlueprintEditorTabs* m_tabs = nullptr;
    BlueprintCanvasToolbar* m_toolbar = nullptr;
    BlueprintCanvasView* m_canvas = nullptr;
    QWidget* m_blank = nullptr;
    QWidget* m_body = nullptr;
};

// The strategy editor page: node catalogue and blueprint list on the left, the canvas in the centre, the
// property panel on the right, with draggable dividers.
class BlueprintPage final : public QWidget
{
    Q_OBJECT
public:
    explicit BlueprintPage(QWidget* parent = nullptr);
    ~BlueprintPage() override;

    // Registers the editor's controllers and builds this page as the main shell's fourth page.
    static void installAsMainTab();
    static void registerControllers();

    struct Columns
    {
        int left = 0;
        int centre = 0;
        int right = 0;
    };
    static Columns columnsFor(int width, int leftWanted, int rightWanted);
    BlueprintCanvasPage* canvasPage() const { return m_canvasPage; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutColumns();
    void resizeLeft(int dx);
    void resizeRight(int dx);
    void resizeBlueprintList(int dy);
    int blueprintListTop() const;
    int m_leftPanelWidth = 300;
    int m_rightPanelWidth = 320;
    int m_blueprintListHeight = 320;
    QWidget* m_leftHandle = nullptr;
    QWidget* m_rightHandle = nullptr;
    QWidget* m_listHandle = nullptr;
    QWidget* m_nodePanel = nullptr;
    QWidget* m_myBlueprints = nullptr;
    QWidget* m_propertyPanel = nullptr;
    QWidget* m_left = nullptr;
    QWidget* m_right = nullptr;
    ContextMenuHost* m_host = nullptr;
    BlueprintCanvasPage* m_canvasPage = nullptr;
};

} // namespace morvi
