#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include <QString>

#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"

namespace morvi {

// The figures of the last replay, recomputed from its runtime state.
struct BlueprintBacktestSummary
{
    double netProfit = 0;
    double maxDrawdownPct = 0;
    double winRatePct = 0;
    int closedTradeCount = 0;
    double totalFees = 0;
    bool operator==(const BlueprintBacktestSummary&) const = default;
};

// One row of a replay's trade list: an opening fill, completed in place when its position closes.
struct BlueprintOrderRecord
{
    qint64 timeMs = 0;
    QString symbol;
    QString side;
    double qty = 0;
    double price = 0;
    QString status;
    double openAmount = 0;
    double openPrice = 0;
    double closePrice = 0;
    qint64 closeTimeMs = 0;
    double realizedPnl = 0;
    double fee = 0;
    double balance = 0;
    QString marketType;
    double leverage = 1;
    QString remark;
    qint64 cycleOpenTimeMs = 0;

    bool isOpen() const { return closeTimeMs < 1; }
    bool operator==(const BlueprintOrderRecord&) const = default;
};

// One traced bar pass of a debug replay with a small read-only view of the runtime state.
struct BlueprintBacktestDebugFrame
{
    qint64 timeMs = 0;
    qint64 barIndex = -1;
    std::vector<BlueprintRuntimeNodeTrace> nodeTraces;
    std::vector<BlueprintRuntimeOrderIntent> orderIntents;
    std::vector<BlueprintRuntimeDiagnostic> diagnostics;
    JsonObject runtimeSnapshot;
};

// A replay could not start: no historical data could be prepared. The text says so to the user.
class BlueprintReplayDataUnavailableException : public std::runtime_error
{
public:
    explicit BlueprintReplayDataUnavailableException(const QString& message)
        : std::runtime_error(message.toStdString())
        , message(message)
    {
    }
    QString message;
};

// A blueprint's frames, oldest first, each shared. A list never changes once made, so a reader may keep it or
// any of its frames; a list made from it shares the frames, and their slots when it only adds after them.
class BlueprintBacktestDebugFrameList
{
public:
    using FramePtr = std::shared_ptr<const BlueprintBacktestDebugFrame>;

    BlueprintBacktestDebugFrameList() = default;
    explicit BlueprintBacktestDebugFrameList(std::vector<BlueprintBacktestDebugFrame> frames);

    std::size_t size() const { return m_end - m_begin; }
    bool empty() const { return m_end == m_begin; }
    const BlueprintBacktestDebugFrame& operator[](std::size_t i) const { return *(*m_slots)[m_begin + i]; }
    const BlueprintBacktestDebugFrame& front() const { return (*this)[0]; }
    const BlueprintBacktestDebugFrame& back() const { return (*this)[size() - 1]; }
    FramePtr share(std::size_t i) const { return (*m_slots)[m_begin + i]; }
    // This list without its last `dropLast` frames, with `added` after them, of which the newest `keep` stay.
    BlueprintBacktestDebugFrameList changed(std::size_t dropLast, std::vector<FramePtr> added, std::size_t keep) const;

private:
    // Slots are only ever added at the end; each list reads its own range of them.
    std::shared_ptr<std::vector<FramePtr>> m_slots;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

} // namespace morvi
