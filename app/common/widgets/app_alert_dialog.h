#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace morvi {

class OverlayDialogRoute;

enum class AppAlertType { success, error, warning, caution };
QString toString(AppAlertType type);

struct AppAlertDialogOptions
{
    QString title;
    QString confirmText = QStringLiteral("confirm");
    QString cancelText = QStringLiteral("cancel");
    std::function<QWidget*()> content;
    std::function<void()> onConfirm;
    std::optional<bool> showCancelButton;
    bool showCloseButton = true;
    // Enter takes the cancel button instead of the confirm button (questions whose yes cannot be undone).
    bool cancelIsDefault = false;
    qreal minHeight = 180;
    qreal width = 320;
};

// The message and confirmation dialog.
class AppAlertDialog final : public QWidget
{
    Q_OBJECT

public:
    AppAlertDialog(AppAlertType type, const QString& message, AppAlertDialogOptions options,
                   OverlayDialogRoute* route, QWidget* parent = nullptr);

    // true: confirm; false: cancel or close; nothing: closed any other way.
    static QCoro::Task<std::optional<bool>> show(QWidget* context, const QString& message, AppAlertType type,
                                                 AppAlertDialogOptions options = {});
    // The same, handing back the route at once (tests and callers that close it by code).
    static OverlayDialogRoute* open(QWidget* context, const QString& message, AppAlertType type,
                                    AppAlertDialogOptions options = {});
    // A notice with one button over `context`; nothing once the context is gone.
    static OverlayDialogRoute* openNotice(QPointer<QWidget> context, const QString& message, AppAlertType type,
                                          const QString& title = {});
    // The same, completing when the notice has closed.
    static QCoro::Task<void> showNotice(QPointer<QWidget> context, QString message, AppAlertType type,
                                        QString title = {});
    // Plays the error cue (AudioService.playError); not set means no sound.
    static void setErrorCueHandler(std::function<void()> handler);

    static QWidget* resolveDialogContext(QWidget* given);
    static QString resolveTitle(AppAlertType type, const QString& title);
    static QString iconAsset(AppAlertType type);

    QWidget* confirmButton() const { return m_confirm; }
    QWidget* cancelButton() const { return m_cancel; }
    QWidget* closeButton() const { return m_close; }
    QString titleText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void popDialog(bool result);

    QPointer<OverlayDialogRoute> m_route;
    AppAlertDialogOptions m_options;
    QWidget* m_titleBar = nullptr;
    QWidget* m_confirm = nullptr;
    QWidget* m_cancel = nullptr;
    QWidget* m_close = nullptr;
    QString m_title;
};

} // namespace morvi
