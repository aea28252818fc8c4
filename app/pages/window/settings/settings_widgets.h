#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QFuture>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace morvi {

// Runs a task without waiting for it; an error it raises goes to the unhandled-error report.
void runGuarded(QCoro::Task<void> task);

// The no-entry sign drawn where no colour or no image is chosen.
void paintNoEntryIcon(QPainter& p, const QRectF& box, const QColor& color);

// The 26 x 26 trigger of a colour row: an 18 x 18 swatch of the colour; a fully transparent
// colour shows the no-entry sign on a dark border instead.
class ColorSwatchTrigger final : public QWidget
{
    Q_OBJECT
public:
    explicit ColorSwatchTrigger(const QColor& color, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    bool showsNoEntry() const { return m_color.alpha() == 0; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

class BackgroundImageFiles final
{
public:
    BackgroundImageFiles() = delete;

    // The image scaled to fit inside `box` (device pixels); null when it cannot be read.
    static QImage loadScaled(const QString& path, QSize box);
};

// A box showing an image file scaled to fit, decoded in a worker thread. An empty path shows
// the no-entry sign when asked to; an unreadable file shows nothing.
class ImageThumbnail final : public QWidget
{
    Q_OBJECT
public:
    ImageThumbnail(QSize size, bool noEntryWhenEmpty, QWidget* parent = nullptr);

    void setPath(const QString& path);
    QString path() const { return m_path; }
    void setImageOpacity(double opacity);
    double imageOpacity() const { return m_opacity; }
    bool hasImage() const { return !m_image.isNull(); }
    bool isLoading() const { return m_loading; }

signals:
    void imageLoaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_path;
    QImage m_image;
    double m_opacity = 1.0;
    bool m_noEntryWhenEmpty;
    bool m_loading = false;
    quint64 m_generation = 0;
};

} // namespace morvi
