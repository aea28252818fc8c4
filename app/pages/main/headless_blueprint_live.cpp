/*
 * Loads a blueprint package, compiles it and runs it in live mode for a set number of passes, with
 * one runtime state handed on from pass to pass. The setting is checked first, then the file is
 * read, decoded and compiled; a failure at any of these steps prints one error line and ends the
 * coroutine. The engine works through the registered gateway service, so that service has to be in
 * the registry before the call.
 */
#include "pages/main/headless_blueprint_live.h"

#include <QDebug>
#include <QFile>

#include "blueprint_app/services/runtime_gateway/blueprint_runtime_gateway_service.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/runtime_engine/runtime_engine.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

void line(const QString& kind, const QString& text)
{
    qDebug().noquote() << QStringLiteral("[e2e][blueprint-live][%1] %2").arg(kind, text);
}

Json text(const QString& s)
{
    return Json(boost::json::string_view(s.toStdString()));
}

} // namespace

QCoro::Task<void> runHeadlessBlueprintLive(QString setting)
{
    const QStringList parts = setting.split(u'|');
    bool ok = false;
    // The count is parsed only when there are exactly three parts; otherwise ok stays false and
    // the run ends here. "a|btcusdt|3" gives 3 passes on BTCUSDT, while a count of 0, 101 or "3x"
    // is refused.
    const int passes = parts.size() == 3 ? parts[2].trimmed().toInt(&ok) : 0;
    if (!ok || passes < 1 || passes > 100) {
        line(QStringLiteral("error"), QStringLiteral("reason=setting"));
        co_return;
    }
    const QString symbol = parts[1].trimmed().toUpper();
    QFile file(parts[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        line(QStringLiteral("error"), QStringLiteral("reason=unreadable"));
        co_return;
    }
    const BlueprintDecodeResult decoded = BlueprintFileCodecService().decodeDocumentBytes(file.readAll());
    if (!decoded.ok()) {
        line(QStringLiteral("error"), QStringLiteral("reason=format"));
        co_return;
    }
    const BlueprintCompileResult compiled = BlueprintCompilerService().compile(*decoded.document);
    auto* gateway = tryFind<BlueprintRuntimeGatewayService>();
    // A gateway that is not registered ends the run under reason=compile too.
    if (!compiled.success || !compiled.compiled || !gateway) {
        line(QStringLiteral("error"), QStringLiteral("reason=compile"));
        co_return;
    }
    const auto blueprint = std::make_shared<const CompiledBlueprint>(*compiled.compiled);
    BlueprintRuntimeService::Options options;
    // The registered gateway, not owned here.
    options.gateway = std::shared_ptr<BlueprintRuntimeGateway>(std::shared_ptr<void>(), gateway);
    options.chart = std::make_shared<BlueprintChartOutputs>();
    options.indicators = std::make_shared<BlueprintIndicatorRegistry>();
    BlueprintRuntimeService engine(options);
    // Used twice: in the state the engine reads and in the client order ids printed below. Both
    // must carry the same id.
    const QString mountId = QStringLiteral("mount_e2e_live");
    BlueprintRuntimeState state;
    state.set(QStringLiteral("context.mountId"), text(mountId));
    state.set(QStringLiteral("context.symbol"), text(symbol));
    state.set(QStringLiteral("runtime.liveConfirmed"), true);
    int intents = 0;
    for (int i = 0; i < passes; ++i) {
        BlueprintRuntimeExecuteResult r;
        try {
            r = co_await engine.executeOnce(blueprint, false, QStringLiteral("live"), state, Clock::instance().epochMs());
        } catch (const std::exception& e) {
            // A pass that throws ends the whole run, so no done line follows. Passes are numbered
            // from 0 in the output.
            line(QStringLiteral("error"), QStringLiteral("reason=pass pass=%1 error=%2").arg(i).arg(QString::fromUtf8(e.what())));
            co_return;
        }
        for (const BlueprintRuntimeOrderIntent& intent : r.orderIntents) {
            ++intents;
            line(QStringLiteral("intent"),
                 QStringLiteral("pass=%1 type=%2 status=%3 clientOrderId=%4 reason=%5")
                     .arg(i)
                     .arg(intent.orderType, intent.status,
                          BlueprintRuntimeGatewayService::buildBlueprintClientOrderId(intent.intentId, mountId), intent.reason));
        }
        // The next pass starts from what this one returned. The state is moved out of r, so read
        // r.nextRuntimeState before this line.
        state = std::move(r.nextRuntimeState);
        // The next pass a little over a second later, as a mount's timer would run it.
        co_await sleepFor(1100);
    }
    // The wait also follows the last pass, so 3 passes take at least 3.3 seconds to get here.
    line(QStringLiteral("done"), QStringLiteral("passes=%1 intents=%2").arg(passes).arg(intents));
}

} // namespace morvi
