#pragma once

#include <functional>

#include <QColor>
#include <QHash>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include "blueprint_app/marketplace/market_extension.h"

class QNetworkAccessManager;
class QPainter;
class QPushButton;

class QVariantAnimation;

namespace morvi {

namespace market_ui {
inline constexpr QRgb kAccent = 0xFFFF5714;
inline constexpr QRgb kGold = 0xFFFEBC2E;
inline constexpr QRgb kGrey = 0xFF808080;
inline constexpr QRgb kBlue = 0xFF32A5E4;
inline constexpr QRgb kGreen = 0xFF5ECC89;
inline constexpr QRgb kRed = 0xFFED201D;
inline constexpr QRgb kLine = 0xFF303030;
inline constexpr QRgb kCard = 0xFF222222;
inline constexpr QRgb kText = 0xFFB2B2B2;
} // namespace market_ui

QString formatExtensionInstalls(qint64 count);
QString formatExtensionDownloadText(qint64 count);
QString extensionModeLabel(const QString& mode);
QColor extensionAccentForType(const QString& type);
// A relative picture path joined to the service backend's origin; http(s) addresses unchanged.
QString resolveExtensionApiImageUrl(const QString& path);

// Text from the backend: shown as it is, never looked up as a text key.
class PlainTextLabel final : public QLabel
{
    Q_OBJECT
public:
    explicit PlainTextLabel(const QString& text = {}, QRgb color = market_ui::kText, qreal size = 12, int weight = 400,
                            QWidget* parent = nullptr);
    // At most `lines` lines, the last one elided.
    void setMaxLines(int lines);
    void setFullText(const QString& text);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    QString m_full;
    int m_maxLines = 0;
};

// Pictures of the marketplace, loaded once per address with a size and time limit; a picture that fails keeps
// failing until the program starts again.
class MarketThumbnailCache final : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 4LL * 1024 * 1024;
    static constexpr int kMaxSide = 4096;
    static constexpr int kTimeoutMs = 8000;

    static MarketThumbnailCache& instance();
    // The picture, or a null pixmap while it loads or after it failed.
    QPixmap pixmap(const QString& url);
    bool hasFailed(const QString& url) const { return m_failed.contains(url); }
    // How long a picture may take before its stand-in stays.
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

signals:
    void changed(const QString& url);

private:
    void start(const QString& url);
    QNetworkAccessManager* m_client = nullptr;
    QHash<QString, QPixmap> m_pixmaps;
    QSet<QString> m_failed;
    QSet<QString> m_loading;
    int m_timeoutMs = kTimeoutMs;
};

// Painting helpers shared by the lists and the details page.
namespace MarketPaint {
void thumbnail(QPainter& p, const QRectF& box, const MarketExtension& extension);
void stars(QPainter& p, const QPointF& topLeft, double score, qreal size);
// A rating as the lists write it: within 0..5 with one decimal ("6" reads 5.0), "--" for a value that is no rating.
QString ratingText(double score);
// A pill: label on a box filled with the accent; returns its width.
qreal badge(QPainter& p, const QPointF& topLeft, const QString& label, const QColor& accent, const QColor& text,
            qreal height = 18);
qreal categoryPill(QPainter& p, const QPointF& topLeft, const QString& label);
qreal categoryPillWidth(const QString& label);
qreal marketTypePillWidth(const QString& marketType);
qreal marketTypePill(QPainter& p, const QPointF& topLeft, const QString& marketType);
void icon(QPainter& p, const QRectF& box, const QString& asset, const QColor& color);
} // namespace MarketPaint

// A picture box for an extension (its thumbnail or the generated stand-in).
class ExtensionThumbnail final : public QWidget
{
    Q_OBJECT
public:
    ExtensionThumbnail(const MarketExtension& extension, int width, int height, QWidget* parent = nullptr);
    void setExtension(const MarketExtension& extension);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MarketExtension m_extension;
};

class MarketRatingStars final : public QWidget
{
    Q_OBJECT
public:
    MarketRatingStars(double score, qreal size, QWidget* parent = nullptr);
    void setScore(double score);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_score;
    qreal m_size;
};

// A row of pills (mode, installed, update, categories, market types) that wraps.
class MarketPillRow final : public QWidget
{
    Q_OBJECT
public:
    struct Pill
    {
        QString label;
        QColor accent;
        QColor text;
        int kind = 0;  // 0 badge, 1 category, 2 market type
    };
    explicit MarketPillRow(QWidget* parent = nullptr);
    void setPills(QList<Pill> pills);
    // The width of all pills on one row.
    int naturalWidth() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<Pill> m_pills;
};

// Selectable chips that wrap within the width.
class MarketChipFlow final : public QWidget
{
    Q_OBJECT
public:
    explicit MarketChipFlow(QWidget* parent = nullptr);
    // `label` of each value, the selected value, and what a tap does.
    void setChips(const QStringList& values, const std::function<QString(const QString&)>& label, const QString& selected,
                  std::function<void(const QString&)> onTap);
    void setSelected(const QString& value);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {60, 28}; }
    // A change of selection moves both chips' looks over this time.
    static constexpr int kSelectionMs = 120;
    // How far chip `index` shows the selected look: 0 grey .. 1 accent.
    double selectionAmount(int index) const;
    QVariantAnimation* selectionAnimation() const { return m_selection; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<QRectF> layoutChips(int width) const;
    QStringList m_values;
    QStringList m_labels;
    QString m_selected;
    std::function<void(const QString&)> m_onTap;
    QList<QRectF> m_rects;
    int m_hover = -1;
    QString m_previous;
    QVariantAnimation* m_selection = nullptr;
};

// The invisible strip over the column divider; drags report their horizontal distance.
class VerticalDividerHandle final : public QWidget
{
    Q_OBJECT
public:
    VerticalDividerHandle(std::function<void(qreal)> onDrag, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    std::function<void(qreal)> m_onDrag;
    qreal m_lastX = 0;
};

} // namespace morvi
