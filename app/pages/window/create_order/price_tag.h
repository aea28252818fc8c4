#pragma once

#include <functional>
#include <optional>

#include <QLinearGradient>
#include <QPainterPath>
#include <QWidget>

namespace morvi {

enum class PriceTagDirection
{
    left,   // curved left end, slanted right end
    right,  // slanted left end, curved right end
};

// A price as the order button shows it: "--" for none, at least two decimals.
QString formatOrderButtonPrice(std::optional<double> price, std::optional<int> precision = std::nullopt);
QString normalizePriceText(const QString& text);
// Outline of one tag of the given size, moved by `offset`.
QPainterPath buildPriceTagPath(PriceTagDirection direction, QSizeF size, QPointF offset = {});

// The two-sided buy/sell button of the futures form: two slanted tags side by side with a gap
// between their slanted edges that takes no press.
class FuturesOrderButton final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 42;
    static constexpr double kOverlap = 35;

    explicit FuturesOrderButton(QWidget* parent = nullptr);

    void setPrices(const QString& buyText, const QString& sellText);
    QString buyPriceText() const { return m_buyPrice; }
    QString sellPriceText() const { return m_sellPrice; }
    void setLabels(const QString& buyLabel, const QString& sellLabel);
    // 0 buy, 1 sell, none in neither shape.
    std::optional<int> directionAt(QPointF pos) const;
    double shapeWidth() const { return (width() + kOverlap) / 2; }
    double sellOffset() const { return (width() - kOverlap) / 2; }

    std::function<void(int direction)> onPress;

    QSize sizeHint() const override { return {370, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void drawTag(QPainter& p, PriceTagDirection dir, double x, const QColor& top, const QColor& bottom,
                 const QString& label, double labelLeft, const QString& price);

    QString m_buyPrice = QStringLiteral("--");
    QString m_sellPrice = QStringLiteral("--");
    QString m_buyLabel;
    QString m_sellLabel;
};

} // namespace morvi
