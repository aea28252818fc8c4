#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QPointer>
#include <QRgb>
#include <QTimer>
#include <QWidget>

class QStackedLayout;
class QVBoxLayout;
class QHBoxLayout;

namespace morvi {

class IconWidget;

// A text shown as given (never looked up as a key, never rich text), elided or clipped to its box.
class InsightLabel final : public QWidget
{
public:
    explicit InsightLabel(QRgb color = 0xFFB2B2B2, qreal fontSize = 12, int weight = 400, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    void setColor(QRgb color);
    QRgb color() const { return m_color; }
    void setAlignment(Qt::Alignment a);
    void setMaxLines(int lines);
    void setElide(bool elide);
    // The label takes the width its layout gives it (a column's), so a new text of another width never lays
    // the panel out again; its height never depends on the text.
    void setWidthFromLayout(bool fromLayout);
    // The text as drawn in the current width (elided where it does not fit).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont labelFont() const;
    qreal lineHeight() const;

    QString m_text;
    // Measured once per text, font and line count: setText compares it and the layouts ask for it often.
    mutable std::optional<QSize> m_sizeHint;
    // The text's advance in the label's font, measured with the size hint.
    mutable qreal m_advance = 0;
    mutable std::optional<QFont> m_labelFont;
    mutable std::optional<qreal> m_lineHeight;
    QRgb m_color;
    qreal m_fontSize;
    int m_weight;
    Qt::Alignment m_align = Qt::AlignLeft | Qt::AlignVCenter;
    int m_maxLines = 1;
    bool m_elide = true;
    bool m_widthFromLayout = false;
};

// A 12 px orange ring that turns while shown.
class InsightSpinner final : public QWidget
{
public:
    explicit InsightSpinner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};

// A 1 px line in the border colour.
QWidget* insightDivider(Qt::Orientation orientation, QWidget* parent = nullptr);

// The frame every dashboard panel is drawn in: rounded, with a title bar and a content area.
class IntelligencePanel final : public QWidget
{
    Q_OBJECT
public:
    IntelligencePanel(QString titleKey, QString iconPath, QWidget* parent = nullptr);

    // A view right of the title (the title is then at most 80 wide).
    void setTrailing(QWidget* trailing);
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    QWidget* titleBar() const { return m_titleBar; }
    InsightLabel* titleLabel() const { return m_title; }
    // The panel's fill as painted away from its corners, on an opaque window colour; none otherwise.
    std::optional<QColor> opaqueFill() const;
    void retranslate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Border;
    QString m_titleKey;
    QWidget* m_titleBar = nullptr;
    QHBoxLayout* m_titleRow = nullptr;
    InsightLabel* m_title = nullptr;
    QWidget* m_trailing = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_border = nullptr;
};

// The text shown instead of a panel's content, with a spinner while loading.
class IntelligenceModulePlaceholder final : public QWidget
{
public:
    explicit IntelligenceModulePlaceholder(QWidget* parent = nullptr);
    void set(const QString& message, bool loading);
    QString message() const;
    bool isLoadingShown() const;
    // Only the spinner and the message, without the inner box's fill and border.
    void setPlain(bool plain);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_plain = false;
    InsightSpinner* m_spinner;
    InsightLabel* m_text;
};

// A label over a value, with an optional caption.
class IntelligenceMetric final : public QWidget
{
public:
    IntelligenceMetric(QMargins insets = QMargins(10, 7, 10, 7), QWidget* parent = nullptr);
    void set(const QString& label, const QString& value, QRgb valueColor, const QString& caption = {});
    void setInsets(QMargins insets);
    InsightLabel* valueLabel() const { return m_value; }
    InsightLabel* captionLabel() const { return m_caption; }

private:
    InsightLabel* m_label;
    InsightLabel* m_value;
    InsightLabel* m_caption;
};

// A colour mark (a short bar or a dot) and a text.
class IntelligenceLegendItem final : public QWidget
{
public:
    IntelligenceLegendItem(QRgb color, QString label, bool line, QWidget* parent = nullptr);
    void setLabel(const QString& label);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRgb m_color;
    QString m_label;
    bool m_line;
    mutable std::optional<QSize> m_sizeHint;
};

// A centred, wrapping row of legend items.
class IntelligenceLegend final : public QWidget
{
public:
    IntelligenceLegend(int spacing, QWidget* parent = nullptr);
    void add(IntelligenceLegendItem* item);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    int layoutItems(int width, bool apply);
    QList<IntelligenceLegendItem*> m_items;
    int m_spacing;
};

// A box with an optional inner fill and right border.
class IntelligenceInnerBox final : public QWidget
{
public:
    IntelligenceInnerBox(bool fill, bool rightBorder, QMargins insets = {}, QWidget* parent = nullptr);
    QVBoxLayout* body() const { return m_body; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_fill;
    bool m_rightBorder;
    QVBoxLayout* m_body;
};

// A panel whose body is either its content or its placeholder.
class IntelligenceSwitchPanel : public QWidget
{
    Q_OBJECT
public:
    IntelligenceSwitchPanel(QString titleKey, QString iconPath, QWidget* parent = nullptr);

    IntelligencePanel* frame() const { return m_frame; }
    IntelligenceModulePlaceholder* placeholder() const { return m_placeholder; }
    bool isContentShown() const;
    // Shows the placeholder with this text.
    void showPlaceholder(const QString& message, bool loading);
    void showContent();
    virtual void refresh() = 0;

protected:
    void setContentView(QWidget* content);
    void changeEvent(QEvent* event) override;
    // Whether the panel already shows what these inputs (a signature of them) show; remembers them otherwise.
    // A refresh of the same inputs redoes nothing.
    bool showsSameAs(std::size_t inputs);

private:
    std::optional<std::size_t> m_shownInputs;
    IntelligencePanel* m_frame;
    QStackedLayout* m_stack;
    IntelligenceModulePlaceholder* m_placeholder;
    QWidget* m_content = nullptr;
};

} // namespace morvi
