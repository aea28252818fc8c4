#pragma once

#include <array>
#include <optional>

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "blueprint_app/marketplace/market_extension.h"
#include "common/widgets/overlay_dialog.h"

class QPlainTextEdit;

namespace morvi {

class ExtensionScoreText;

class ButtonWidget;
class ExtensionController;
class TextWidget;

// The rating dialog: five stars, a comment, Cancel and Submit. Closes with true once the rating was saved.
class ExtensionScoreDialog final : public QWidget
{
    Q_OBJECT
public:
    ExtensionScoreDialog(ExtensionController* controller, MarketExtension extension, QWidget* parent = nullptr);

    // Shows the dialog over `context`; true when a rating was saved.
    static QCoro::Task<bool> show(QWidget* context, QPointer<ExtensionController> controller, MarketExtension extension);

    void setRoute(OverlayDialogRoute* route) { m_route = route; }
    int score() const { return m_score; }
    int effectiveScore() const { return m_hover ? *m_hover : m_score; }
    QString errorText() const { return m_error; }
    QRect starRect(int k) const;
    QPlainTextEdit* commentEdit() const { return m_comment; }
    ButtonWidget* submitButton() const { return m_submit; }

    // A star turns lit or unlit over this time: grey to gold, 1.14 times the size.
    static constexpr int kStarMs = 140;
    // How lit star k (1..5) is drawn: 0 unlit .. 1 lit.
    double starLitAmount(int k) const;

    void tapStar(int k);
    void hoverStar(std::optional<int> k);
    void submit();

    // The score text cross-fades over this time when the effective score changes.
    static constexpr int kScoreFadeMs = 120;
    QString scoreText() const;
    QVariantAnimation* scoreFade() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refresh();
    bool submitting() const;

    QPointer<ExtensionController> m_controller;
    MarketExtension m_extension;
    QPointer<OverlayDialogRoute> m_route;
    int m_score = 0;
    std::optional<int> m_hover;
    QString m_error;
    ExtensionScoreText* m_scoreText = nullptr;
    TextWidget* m_errorLabel = nullptr;
    QPlainTextEdit* m_comment = nullptr;
    ButtonWidget* m_cancel = nullptr;
    ButtonWidget* m_submit = nullptr;
    QWidget* m_starsRow = nullptr;
    std::array<QVariantAnimation*, 5> m_starTurns{};
};

} // namespace morvi
