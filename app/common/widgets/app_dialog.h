#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace morvi {

class OverlayDialogRoute;

// Title bar of dialog frames: height 34, padding 15 / 8, fill 0xFF2E2E2E, optional close and drag.
class DialogTitleBar final : public QWidget
{
    Q_OBJECT

public:
    DialogTitleBar(const QString& title, std::function<void()> onClose, QWidget* centre = nullptr,
                   QWidget* parent = nullptr);
    void setDragCallback(std::function<void(QPoint)> onDrag) { m_onDrag = std::move(onDrag); }
    QWidget* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    std::function<void(QPoint)> m_onDrag;
    QWidget* m_close = nullptr;
    QPoint m_last;
    bool m_dragging = false;
};

// A titled dialog frame around any content.
class AppDialog final : public QWidget
{
    Q_OBJECT

public:
    AppDialog(qreal width, const QString& title, QWidget* child, std::optional<qreal> height,
              OverlayDialogRoute* route, bool draggable, QWidget* parent = nullptr);

    static OverlayDialogRoute* open(QWidget* context, QWidget* child, const QString& title, qreal width,
                                    QColor barrierColor = Qt::transparent, bool barrierDismissible = false,
                                    bool draggable = false, std::optional<qreal> height = std::nullopt);
    static QCoro::Task<QVariant> show(QWidget* context, QWidget* child, const QString& title, qreal width,
                                      QColor barrierColor = Qt::transparent, bool barrierDismissible = false,
                                      bool draggable = false, std::optional<qreal> height = std::nullopt);

    DialogTitleBar* titleBar() const { return m_titleBar; }
    QPoint dragOffset() const { return m_offset; }
    void handleDrag(QPoint delta);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<OverlayDialogRoute> m_route;
    DialogTitleBar* m_titleBar;
    QWidget* m_body;
    QImage m_shadow;
    QPoint m_offset;
};

// The modal "please wait" card; closed by its caller through the returned handle.
class DialogLoading final : public QWidget
{
    Q_OBJECT

public:
    explicit DialogLoading(const QString& message, QWidget* parent = nullptr);
    static OverlayDialogRoute* open(QWidget* context, const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace morvi
