#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "core/qix_chart_style.h"

namespace qix {

struct QuickTradePriceParts
{
    QString lead;
    QString tail;
    QString rest; // always empty
};

// The one-click pad under the chart's top bar: buy and sell surfaces with their prices and an amount field.
class QuickTradePanel final : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        QixChartStylePtr style;
        std::optional<double> buyPrice;
        std::optional<double> sellPrice;
        QString unit;
        std::function<void(double)> onAmountChanged;
        std::function<void()> onBuyTap;
        std::function<void()> onSellTap;
        double amount = 0.15;
    };

    explicit QuickTradePanel(Inputs inputs, QWidget* parent = nullptr);
    void setInputs(Inputs inputs);
    // New live prices, the rest as it is.
    void setPrices(std::optional<double> buy, std::optional<double> sell);

    double amount() const { return m_amount; }
    QLineEdit* amountField() const { return m_field; }
    QRect buySurfaceRect() const;
    QRect sellSurfaceRect() const;
    QRect stepUpRect() const;
    QRect stepDownRect() const;
    bool isBuyPressed() const { return m_buyPressed; }
    bool isSellPressed() const { return m_sellPressed; }

    static QString formatAmount(double amount);
    // None for a text that is not a finite number.
    static std::optional<double> parseAmount(const QString& text);
    static QuickTradePriceParts splitPriceParts(const QString& text);
    // Surface outlines for a surface of the given size (notch 49.5 x 22, corners 4).
    static QPainterPath buyShape(QSizeF size, double notchWidth = 49.5);
    static QPainterPath sellShape(QSizeF size, double notchWidth = 49.5);

    // Pixel size and box of a caption in a top part of the given width: 11 px padded 8 on each side, or,
    // for a longer word, as much of the padding and then the size as it takes to fit.
    struct CaptionFit
    {
        double pixelSize = 11;
        double padding = 8;
    };
    static CaptionFit fitCaption(const QString& text, double partWidth);

    // A rectangle round the amount field that the pads paint opaquely (empty before their first paint): what lies
    // under it never shows, and the field inside it paints the pads under itself.
    QRect opaqueRect() const { return m_opaque; }
    // Every pixel the pads paint opaquely (empty before their first paint, or at a fractional scale): what the plot's
    // repaints leave out, so that a strip under the pads' opaque edges repaints nothing of the panel.
    const QRegion& opaqueRegion() const { return m_opaqueRegion; }
    // Where each pad's price is drawn: opaque child widgets over the pads, so that a new price repaints only its
    // own well and nothing beneath the panel (empty before the first paint, or when the pads leave no room).
    QRect buyPriceWell() const;
    QRect sellPriceWell() const;

    static constexpr int kWidth = 190;
    static constexpr int kHeight = 59;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setAmount(double value, bool emitChanged = true);
    void onTextEdited(const QString& text);
    QString formatPrice(std::optional<double> price) const;
    // The texts of the prices set, each formatted once.
    void formatPrices();
    void paintPrice(QPainter& p, const QRectF& half, const QString& text);
    // The pads and their frame without the prices.
    void paintSurfaces(QPainter& p);
    // Brings the pads' image up to date with the prices and the look.
    void ensurePads();
    void placeWells();
    // Repaints what a new price of each side changes.
    void showPrices(const QString& buyBefore, const QString& sellBefore);
    int sideAt(QPointF pos) const; // -1 none, 0 buy, 1 sell

    Inputs m_in;
    double m_amount;
    double m_lastInputAmount;
    QLineEdit* m_field;
    // The unit the field was last placed for.
    std::optional<QString> m_fieldUnit;
    bool m_buyPressed = false;
    bool m_sellPressed = false;
    bool m_commitScheduled = false;
    // The pads as last drawn: the panel lies over the live plot, whose every repaint under it repaints the panel.
    QImage m_pads;
    // The buy and sell prices drawn on it.
    std::array<std::optional<QString>, 2> m_padsPrices;
    // Kept painting on the pads from one price to the next; ended before they are drawn anew.
    std::unique_ptr<QPainter> m_padsPainter;
    // The texts of the prices set (buy, sell).
    std::array<QString, 2> m_priceTexts;
    // And the pads without prices, which a new price starts from, with what they were drawn for.
    QImage m_surfaces;
    struct SurfacesLook
    {
        qreal dpr = 0;
        bool buyPressed = false;
        bool sellPressed = false;
        QString unit;
        QString buy;
        QString sell;
        bool operator==(const SurfacesLook&) const = default;
    };
    SurfacesLook m_surfacesLook;
    QRect m_opaque;
    QRegion m_opaqueRegion;
    class PriceWell;
    PriceWell* m_buyWell = nullptr;
    PriceWell* m_sellWell = nullptr;
};

} // namespace qix
