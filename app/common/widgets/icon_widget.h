/*
 * Declares an icon widget made through its static factories, with the options it takes and the
 * cached images it paints from. The factory fixes the kind for the widget's life; setName,
 * setColor and setIconSize change the rest, and a changed name on an SVG widget starts a new load.
 */
#pragma once

#include <memory>
#include <optional>

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "global/clock.h"

namespace morvi {

class SvgAssetLoad;

enum class IconWidgetType { icon, svg, image };
QString toString(IconWidgetType type);

// contain shows the whole source, cover fills the box and lets the overhang go, fill stretches
// without keeping proportions.
enum class BoxFit { contain, fill, cover };

struct IconOptions
{
    qreal size = 24;
    // Width and height each override size on their own axis: size 24 with width 40 gives a 40x24
    // box.
    std::optional<qreal> width;
    std::optional<qreal> height;
    // Unset, a glyph takes the muted house colour, while SVG and bitmap assets keep their own
    // colours.
    std::optional<QColor> color;
    std::optional<BoxFit> fit;
    bool enableShadow = false;
};

// A symbol glyph, an SVG asset or a bitmap asset at a given size and colour.
// A missing or broken asset shows an empty box of the requested size.
class IconWidget : public QWidget
{
    Q_OBJECT

public:
    using Options = IconOptions;

    static IconWidget* glyph(QChar glyph, qreal size, std::optional<QColor> color = std::nullopt,
                             bool enableShadow = false, QWidget* parent = nullptr);
    static IconWidget* svg(const QString& name, Options options = {}, QWidget* parent = nullptr);
    static IconWidget* image(const QString& name, Options options = {}, QWidget* parent = nullptr);

    IconWidgetType type() const { return m_type; }
    QString name() const { return m_name; }
    void setName(const QString& name);
    void setColor(std::optional<QColor> color);
    std::optional<QColor> color() const { return m_options.color; }
    void setIconSize(qreal size);
    QSizeF boxSize() const;
    // State of the SVG load, for tests.
    bool hasBytes() const;
    int retryAttempt() const { return m_retryAttempt; }
    bool retryPending() const { return m_retryTimer.isActive(); }

    static QRectF fitRect(const QSizeF& source, const QRectF& box, BoxFit fit);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconWidget(IconWidgetType type, Options options, QWidget* parent);
    void startLoad();
    void onLoadFinished();
    void scheduleRetry();
    QPixmap renderSvg(const QSizeF& box, const std::optional<QColor>& color, qreal dpr) const;

    IconWidgetType m_type;
    Options m_options;
    QChar m_glyph;
    QString m_name;
    std::shared_ptr<SvgAssetLoad> m_load;
    QMetaObject::Connection m_loadConnection;
    ScopedTimer m_retryTimer;
    // Retries scheduled so far for the current name; a successful load does not reset it.
    int m_retryAttempt = 0;
    bool m_drawFailed = false;
    mutable QPixmap m_cache;
    mutable QString m_cacheKey;
    mutable QImage m_shadowCache; // for m_cacheKey
};

} // namespace morvi
