// A mount whose blueprint does not compile says which errors stopped it.

#include <gtest/gtest.h>

#include "blueprint_core/graph_builder.h"
#include "blueprint_core/services/compiler.h"
#include "support/blueprint_manager_harness.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

TEST(BlueprintMountCompileFailure, TheStoredReasonNamesTheCompilersErrors)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    const QString id = QStringLiteral("mount_compile_c0000001");
    // The entry's event arrives from a node the document does not hold.
    GraphBuilder g;
    g.node("long", "strategy.entry", R"({"direction":"long","qtyMode":"fixed","qty":100,"entryId":"L"})");
    g.event("e1", "n_missing", "out", "long", "eventIn");
    g.metadata(R"({"symbol":"BTCUSDT","interval":"1s","marketType":"futures"})");
    const BlueprintDocument broken = g.doc();
    const BlueprintCompileResult compiled = BlueprintCompilerService().compile(broken);
    ASSERT_FALSE(compiled.success);
    QStringList errors;
    for (const BlueprintCompileIssue& i : compiled.issues)
        if (i.severity == BlueprintIssueSeverity::error && !i.message.trimmed().isEmpty())
            errors << i.message.trimmed();
    ASSERT_FALSE(errors.isEmpty());

    h.run(h.store().upsert(h.liveMount(id)));
    EXPECT_FALSE(h.start(broken, h.liveMount(id)));
    QString stored;
    for (const BlueprintTradeMount& m : h.store().mounts)
        if (m.id() == id)
            stored = m.lastError();
    EXPECT_TRUE(stored.startsWith(QStringLiteral("Blueprint compile failed; mount cannot start."))) << stored.toStdString();
    for (const QString& e : errors)
        EXPECT_TRUE(stored.contains(e)) << stored.toStdString() << " lacks " << e.toStdString();
    EXPECT_TRUE(h.exchangeOrdersOf(id).isEmpty());
}
