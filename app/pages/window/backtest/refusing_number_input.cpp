/*
 * Builds a number field that refuses bad input, and updates such a field from outside. One commit
 * closure serves both submitting and leaving the field: it parses the text, asks the bound check,
 * marks or clears the refusal, and only then stores the number. The line edit's modified flag
 * decides whether there is anything to commit.
 */
#include "pages/window/backtest/refusing_number_input.h"

#include <memory>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "blueprint_app/editor/blueprint_controller.h"
#include "common/i18n/translation.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_rules.h"

namespace morvi {

namespace {

// An empty text clears the mark, so one call serves both outcomes; `reason` may be null.
void markRefusal(InputWidget* input, QLabel* reason, const QString& text)
{
    input->lineEdit()->setProperty("refused", !text.isEmpty());
    input->lineEdit()->setToolTip(text);
    if (reason) {
        reason->setText(text);
        reason->setVisible(!text.isEmpty());
    }
}

} // namespace

RefusingNumberInput makeRefusingNumberInput(InputWidgetOptions options,
                                            std::function<QString(double, const QString&)> boundRefusal,
                                            std::function<void(double)> store, std::function<QString()> shown,
                                            QWidget* parent)
{
    // The closure goes into the options before the widget exists, so it reaches the widget through
    // this holder, which is filled after construction.
    auto holder = std::make_shared<QPointer<InputWidget>>();
    auto* reasonLabel = new QLabel(parent);
    reasonLabel->setWordWrap(true);
    reasonLabel->setStyleSheet(QStringLiteral("color:#F6465D;font-size:11px;"));
    reasonLabel->hide();
    QPointer<QLabel> reason(reasonLabel);
    // The title may be a text key: the reason names the field in the language shown when it is refused.
    const QString title = options.title;
    auto commit = [boundRefusal, store, shown, holder, reason, title](const QString& text) {
        InputWidget* w = *holder;
        if (!w || !w->lineEdit()->isModified())
            return;
        // Cleared before the checks, so a submit followed by editingFinished commits the same text
        // once.
        w->lineEdit()->setModified(false);
        BlueprintParamSchema number;
        number.type = BlueprintParamType::number;
        const QString fieldLabel = lookUpText(title);
        QString why = trade_mount::parameterRefusal(number, text, fieldLabel);
        const std::optional<double> v = why.isEmpty() ? BlueprintController::tryParseUserDouble(text) : std::nullopt;
        if (v && boundRefusal)
            why = boundRefusal(*v, fieldLabel);
        markRefusal(w, reason, why);
        if (!v || !why.isEmpty())
            return;
        store(*v);
        // Null and empty differ here: an empty text blanks the field.
        if (const QString text = shown(); !text.isNull())
            w->lineEdit()->setText(text);
    };
    options.onSubmitted = commit;
    auto* w = new InputWidget(options, parent);
    *holder = w;
    QObject::connect(w->lineEdit(), &QLineEdit::editingFinished, w, [w, commit] { commit(w->text()); });
    return {w, reasonLabel};
}

void showNumberInputValue(InputWidget* input, QLabel* reason, const QString& text)
{
    // While it has the focus, the field may hold half-typed text.
    if (!input || input->lineEdit()->hasFocus() || input->text() == text)
        return;
    input->lineEdit()->setText(text);
    markRefusal(input, reason, QString());
}

} // namespace morvi
