#pragma once

#include <functional>

#include <QWidget>

class QVariantAnimation;

namespace morvi {

class TextWidget;

// Endless animations of these widgets run only while the widget is shown: a hidden spinner costs no timer.

// Thin accent segment sweeping across the top edge; takes no height in the layout.
// Place it with attachTo() over the top edge of a panel.
class LoadingBar final : public QWidget
{
    Q_OBJECT

public:
    explicit LoadingBar(bool isLoading = true, qreal segmentWidth = 100, qreal barHeight = 2, int durationMs = 2000,
                        QWidget* parent = nullptr);

    // Lays the bar over the top edge of `host`, across its width, following its resizes.
    void attachTo(QWidget* host);
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    // The animation value in 0..1 (tests set it).
    void setProgress(qreal v);
    qreal progress() const { return m_progress; }
    // Left edge of the segment for a strip `width` wide.
    qreal segmentLeft(qreal width) const { return -m_segmentWidth + (width + m_segmentWidth) * m_progress; }
    qreal segmentWidth() const { return m_segmentWidth; }

    QSize sizeHint() const override { return {0, 0}; }
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void fitToHost();
    void syncAnimation();

    bool m_loading;
    qreal m_segmentWidth;
    qreal m_barHeight;
    qreal m_progress = 0;
    QVariantAnimation* m_anim;
    QWidget* m_host = nullptr;
};

// A small turning ring: an accent arc of three quarters, one turn a second.
class RingSpinner final : public QWidget
{
    Q_OBJECT

public:
    explicit RingSpinner(int size = 12, qreal stroke = 2, QRgb color = 0xFFFF5714, QWidget* parent = nullptr);
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal m_stroke;
    QRgb m_color;
    QVariantAnimation* m_turn;
};

// A mug holding a candlestick chart, with rising steam (36 x 34).
class MugLoader final : public QWidget
{
    Q_OBJECT

public:
    explicit MugLoader(QWidget* parent = nullptr);

    void setT(qreal t);
    qreal t() const { return m_t; }
    // Steam bar i: opacity and vertical rise for a body height H at value t.
    static qreal steamOpacity(int i, qreal t);
    static qreal steamRise(int i, qreal t, qreal bodyHeight);
    QSize sizeHint() const override { return {36, 34}; }
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal m_t = 0;
    QVariantAnimation* m_anim;
};

// Pill with a spinner and a text, faded in and out over 180 ms.
class ChartHistoryLoadingBadge final : public QWidget
{
    Q_OBJECT

public:
    ChartHistoryLoadingBadge(bool visible, const QString& text, QWidget* parent = nullptr);
    void setBadgeVisible(bool visible);
    bool badgeVisible() const { return m_visible; }
    // For a badge in a row that closes up behind it: shown while loading, hidden once faded out, so that it takes
    // no room then; `relayout` runs when it has left the row.
    void setLoadingInRow(bool loading, std::function<void()> relayout);
    qreal opacity() const { return m_opacity; }
    QSize sizeHint() const override;
    // The spinner turns while the badge is shown and not fully faded out.
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncSpinner();

    bool m_visible;
    QString m_text;
    qreal m_opacity;
    qreal m_spin = 0;
    mutable QString m_hintText;
    mutable QSize m_hint;
    QVariantAnimation* m_fade;
    QVariantAnimation* m_spinner;
};

} // namespace morvi
