// A mount whose blueprint does not compile fails with the compile failure text and sends nothing.

#include <gtest/gtest.h>

#include "blueprint_core/graph_builder.h"
#include "blueprint_core/services/compiler.h"
#include "support/blueprint_manager_harness.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

TEST(BlueprintMountCompileFailure, TheStoredReasonIsTheCompileFailureText)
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
    ASSERT_FALSE(BlueprintCompilerService().compile(broken).success);

    h.run(h.store().upsert(h.liveMount(id)));
    EXPECT_FALSE(h.start(broken, h.liveMount(id)));
    QString stored;
    for (const BlueprintTradeMount& m : h.store().mounts)
        if (m.id() == id)
            stored = m.lastError();
    EXPECT_EQ(stored, QStringLiteral("Blueprint compile failed; mount cannot start."));
    EXPECT_TRUE(h.exchangeOrdersOf(id).isEmpty());
}
