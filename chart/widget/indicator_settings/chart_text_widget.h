#pragma once

#include <optional>

#include <QFont>
#include <QWidget>

namespace qix {

// The chart library's text label: base font with optional colour, size, weight and line-height overrides.
class ChartTextWidget final : public QWidget
{
    Q_OBJECT
public:
    struct Style
    {
        std::optional<QColor> color;
        std::optional<double> fontSize;
        std::optional<int> fontWeight;
        std::optional<double> lineHeight;
        bool softWrap = true;
    };
    ChartTextWidget(QString text, Style style, QWidget* parent = nullptr);
    explicit ChartTextWidget(QString text, QWidget* parent = nullptr);
    // A chart button's label: white, 13 px, medium, one line, clipped.
    static ChartTextWidget* button(const QString& text, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    QColor color() const { return m_style.color.value_or(QColor(0xFFB2B2B2)); }
    QFont textFont() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_style.softWrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    Style m_style;
};

} // namespace qix
