#pragma once

#include <functional>
#include <vector>

#include <QAbstractScrollArea>
#include <QTimer>
#include <QVariantAnimation>

#include "blueprint_app/marketplace/market_extension.h"

namespace morvi {

// The marketplace's extension cards and the "My Extensions" rows, painted: only the visible rows are drawn, so
// hundreds of extensions cost no widgets.
class MarketListView final : public QAbstractScrollArea
{
    Q_OBJECT
public:
    enum class Kind { market, installed };

    MarketListView(Kind kind, QWidget* parent = nullptr);

    void setItems(std::vector<MarketExtension> items);
    const std::vector<MarketExtension>& items() const { return m_items; }
    void setSelectedId(const QString& id);
    // Which rows show a running action.
    void setBusyTest(std::function<bool(const MarketExtension&)> busy);
    void refreshBusy();

    std::function<void(const MarketExtension&)> onSelect;
    // The row's action button (installed rows): install, upgrade or uninstall.
    std::function<void(const MarketExtension&)> onAction;

    // Geometry in viewport coordinates.
    QRect itemRect(int index) const;
    QRect actionRect(int index) const;
    // An item is one pixel narrower than the viewport.
    bool isCompact() const { return m_kind == Kind::market && viewport()->width() - 1 < 500; }
    // The card's height for its width: a market card grows with its wrapped classification rows.
    int rowHeight(int index) const;
    // How much an installed row is highlighted, 0 (grey) to 1 (accent); the change runs over 140 ms.
    double highlightAmount(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateScroll();
    int indexAt(const QPoint& pos) const;
    void paintMarketItem(QPainter& p, const QRect& r, const MarketExtension& e, bool hovered);
    void paintInstalledItem(QPainter& p, const QRect& r, const MarketExtension& e, int index, bool hovered);

    // Where each classification pill of a market card goes: (x offset, row).
    std::vector<QPointF> pillPlaces(const MarketExtension& e, qreal width) const;
    qreal pillColumnWidth() const;

    Kind m_kind;
    std::vector<MarketExtension> m_items;
    std::vector<int> m_tops;
    std::vector<int> m_heights;
    QString m_selectedId;
    QString m_previousSelectedId;
    QVariantAnimation* m_highlight;
    std::function<bool(const MarketExtension&)> m_busy;
    QTimer m_spin;
    int m_spinStep = 0;
    int m_hover = -1;
};

} // namespace morvi
