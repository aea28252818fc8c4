/*
 * Turns JSON text into order rows, converts Qt strings for comparison and fixes the locale for the
 * row tests.
 */
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "global/json.h"

namespace morvi::order_test {

using OrderRowRules::Row;
using OrderRowRules::Rows;

// A row from JSON text; a malformed fixture fails the test.
inline Row R(const std::string& json)
{
    auto v = parseJson(json);
    if (!v || !v->is_object()) {
        // ADD_FAILURE does not stop the test, so an empty row is returned and the caller carries
        // on.
        ADD_FAILURE() << "bad fixture: " << json;
        return {};
    }
    return v->as_object();
}

inline Rows RS(std::initializer_list<std::string> jsons)
{
    Rows out;
    for (const auto& j : jsons)
        out.push_back(R(j));
    return out;
}

inline std::string S(const QString& s)
{
    return s.toStdString();
}

// Call this before comparing translated labels.
inline void useEnglish()
{
    Translation::ensureRegistered();
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
}

} // namespace morvi::order_test
