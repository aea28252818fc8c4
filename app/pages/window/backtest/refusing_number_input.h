#pragma once

#include <functional>

#include <QString>

#include "common/widgets/input_widget.h"

class QLabel;

namespace morvi {

// A number field that reads only what the trader typed: Enter, or leaving a field whose text was changed,
// commits it. A text that is no number, or a number `boundRefusal` refuses (given the number and the
// field's name it returns the reason, or ""), is refused: the field is marked, the reason is shown under
// it and nothing is stored. Otherwise `store` takes the number and the field shows `shown()`, the value
// actually used (a null text leaves the typed text as it is). An untouched field stores nothing, so a rounded text on screen never replaces the value
// behind it.
struct RefusingNumberInput
{
    InputWidget* input = nullptr;
    QLabel* reason = nullptr;  // a sibling of the field: the caller lays it out under it
};

RefusingNumberInput makeRefusingNumberInput(InputWidgetOptions options,
                                            std::function<QString(double, const QString&)> boundRefusal,
                                            std::function<void(double)> store, std::function<QString()> shown,
                                            QWidget* parent);

// The field shows `text` unless the trader is typing in it; a refusal mark goes with the text it was for.
void showNumberInputValue(InputWidget* input, QLabel* reason, const QString& text);

} // namespace morvi
