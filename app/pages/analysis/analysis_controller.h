#pragma once

#include <QString>

#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

struct AnalysisState
{
    Rx<QString> title;
};

// The analysis tab's controller: one observable title, empty.
class AnalysisController final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AnalysisController)
public:
    AnalysisController() = default;
    AnalysisState state;
};

} // namespace morvi
