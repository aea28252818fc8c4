/*
 * Declares the widget that places the marketplace columns and keeps the pointers its layout and
 * refresh steps share. Placement and content are split: the layout methods deal with columns and
 * body, the refresh methods with the two lists, the filters and the right side. The accessors hand
 * out the live inner widgets, not copies.
 */
#pragma once

#include <QPointer>
#include <QWidget>

class QStackedWidget;

class QScrollArea;

namespace morvi {

class ExtensionController;
class ExtensionDetailsPage;
class InputWidget;
class LoadingBar;
class MarketChipFlow;
class MarketListView;
class TextWidget;
class VerticalDividerHandle;

// The marketplace tab: "My Extensions" in a resizable left column; the market home (hero, search, filters,
// extension list) or the selected extension's details on the right.
class ExtensionPage final : public QWidget
{
    Q_OBJECT
public:
    explicit ExtensionPage(QWidget* parent = nullptr);

    // Registers the controller for lazy creation and the marketplace tab of the main shell.
    static void installAsMainTab();

    qreal storedPanelWidth() const { return m_storedWidth; }
    int shownPanelWidth() const;
    MarketListView* marketList() const { return m_marketList; }
    MarketListView* installedList() const { return m_installedList; }
    ExtensionDetailsPage* detailsPage() const { return m_details; }
    InputWidget* searchField() const { return m_search; }
    bool filtersInRail() const { return m_filtersInRail; }

    // Lower and upper limit for the width of the left column.
    struct PanelBounds
    {
        qreal minWidth;
        qreal maxWidth;
    };
    // Static and fed only with a width, so the limits can be worked out without a page.
    static PanelBounds panelBounds(qreal width);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildInstalledPanel();
    QWidget* buildHome();
    void layoutColumns();
    void layoutBody();
    void refreshMarketList();
    void refreshInstalledList();
    void refreshFilters();
    void refreshRight();

    // Turns null by itself when the controller is destroyed, so it has to be tested before use.
    QPointer<ExtensionController> m_controller;
    // Kept as qreal, the type VerticalDividerHandle reports its drag steps in, while
    // shownPanelWidth() gives whole pixels.
    qreal m_storedWidth = 300;
    // These pointers start null, and the accessors above return them without a check.
    QWidget* m_installedPanel = nullptr;
    QWidget* m_divider = nullptr;
    VerticalDividerHandle* m_handle = nullptr;
    QStackedWidget* m_right = nullptr;
    QWidget* m_home = nullptr;
    ExtensionDetailsPage* m_details = nullptr;
    MarketListView* m_marketList = nullptr;
    MarketListView* m_installedList = nullptr;
    QWidget* m_marketEmpty = nullptr;
    QWidget* m_installedEmpty = nullptr;
    LoadingBar* m_marketLoading = nullptr;
    LoadingBar* m_installedLoading = nullptr;
    InputWidget* m_search = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_listHost = nullptr;
    QWidget* m_filters = nullptr;
    QScrollArea* m_filtersScroll = nullptr;
    MarketChipFlow* m_categoryChips = nullptr;
    MarketChipFlow* m_marketChips = nullptr;
    bool m_filtersInRail = true;
};

} // namespace morvi
