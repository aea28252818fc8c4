/*
 * Turns JSON literals into rows for the home table tests and gives them a fixture with English
 * texts and a hand-driven clock, installed before each test and detached after it.
 */
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/trading/home_tables/home_row_values.h"
#include "global/clock.h"
#include "global/json.h"

namespace morvi::test {

// A row from JSON text (the test's own literal; a typo fails loudly).
inline JsonObject row(const char* json)
{
    auto parsed = parseJson(json);
    if (!parsed || !parsed->is_object())
        ADD_FAILURE() << "bad row literal: " << json;
    // ADD_FAILURE doesn't stop the test, so a bad literal such as "[1]", valid JSON but no object,
    // continues as an empty row.
    return parsed && parsed->is_object() ? parsed->get_object() : JsonObject();
}

inline home_tables::RowRef ref(const char* json)
{
    return home_tables::share(row(json));
}

inline QString str(const JsonObject& r, const char* key)
{
    return home_tables::q(home_tables::text(r, key));
}

// English texts and the manual clock.
class HomeTablesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        m_clock = std::make_unique<ManualClock>(1'760'000'000'000);
        // Only a raw pointer is handed over; m_clock keeps ownership.
        Clock::setInstance(m_clock.get());
    }
    void TearDown() override
    {
        // Must come before the fixture's destruction frees the clock.
        Clock::setInstance(nullptr);
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    }
    // Valid only once SetUp has run; a derived fixture overriding SetUp must call this one first.
    ManualClock& clock() { return *m_clock; }

private:
    std::unique_ptr<ManualClock> m_clock;
};

} // namespace morvi::test
