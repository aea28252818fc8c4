#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "global/json.h"

namespace morvi {

struct FuturesPositionCloseIntent
{
    JsonObject row;
    bool closeAll = false;
    std::optional<double> quantityOverride;
    bool fromPartialAction = false;
};

enum class OpenOrderCancelKind { futures, spot };

struct OpenOrderCancelIntent
{
    JsonObject row;
    OpenOrderCancelKind kind = OpenOrderCancelKind::futures;
};

// What a table hands over: its in-progress marks and its error alert (title, message).
struct TableOrderCallbacks
{
    std::function<bool(const JsonObject& row)> isBusy;
    std::function<void(const JsonObject& row, bool busy, bool partial)> setBusy;
    std::function<QCoro::Task<void>(QString title, QString message)> showError;
};

// Closes a futures position, wholly or in part, with a reduce-only market order.
class FuturesPositionCloseUseCase final
{
public:
    QCoro::Task<bool> execute(FuturesPositionCloseIntent intent, TableOrderCallbacks callbacks) const;
    // Whether the close quantity is in contracts; nullopt for a unit the row states that is not known.
    static std::optional<bool> quantityInContracts(const JsonObject& row, double closeQuantity);
};

// Cancels one open order, spot or futures.
class OpenOrderCancelUseCase final
{
public:
    QCoro::Task<bool> execute(OpenOrderCancelIntent intent, TableOrderCallbacks callbacks) const;
};

} // namespace morvi
