#pragma once

#include <array>

#include <QPointer>
#include <QWidget>

#include "pages/main/shell_geometry.h"

class QStackedWidget;

namespace morvi {

class AppBarWidgets;
class FooterWidgets;
class LeftBar;
class MainController;

// A tab page kept alive while off screen; its view state is filed under "main_tab_" + index.
class KeepAliveTabPage final : public QWidget
{
    Q_OBJECT
public:
    KeepAliveTabPage(int index, QWidget* page, QWidget* parent = nullptr);
    QString storageKey() const { return objectName(); }
    QWidget* page() const { return m_page; }

private:
    QWidget* m_page;
};

// The stand-in for a tab whose page is not part of the program yet: the tab's title.
class MainTabPlaceholder final : public QWidget
{
    Q_OBJECT
public:
    explicit MainTabPlaceholder(const QString& titleKey, QWidget* parent = nullptr);
};

// The frame of the terminal: app bar, left bar beside the active tab page, footer, and the
// full-screen mask above everything.
class MainPage final : public QWidget
{
    Q_OBJECT
public:
    explicit MainPage(QWidget* parent = nullptr);
    ~MainPage() override;

    AppBarWidgets* appBar() const { return m_appBar; }
    LeftBar* leftBar() const { return m_leftBar; }
    FooterWidgets* footer() const { return m_footer; }
    QWidget* mainColumn() const { return m_content; }
    QStackedWidget* tabHost() const { return m_tabs; }
    // The page of tab i once built, else nullptr.
    QWidget* tabPage(int index) const;
    int shownTabIndex() const;
    QWidget* maskView() const { return m_maskView; }
    const StableContentSize& contentSize() const { return m_stable; }

    static QWidget* buildTabPage(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildMainColumn();
    void buildTabContent();
    void syncLazyTabHost(int index);
    void layoutContent();
    void rebuildMask();

    QPointer<MainController> m_controller;
    QWidget* m_content = nullptr;
    AppBarWidgets* m_appBar = nullptr;
    LeftBar* m_leftBar = nullptr;
    FooterWidgets* m_footer = nullptr;
    QStackedWidget* m_tabs = nullptr;
    std::array<KeepAliveTabPage*, 6> m_tabPages{};
    int m_lastSyncedTab = -1;
    StableContentSize m_stable;
    QPointer<QWidget> m_maskView;
};

} // namespace morvi
