#include <gtest/gtest.h>

#include "common/i18n/translation.h"

namespace {

// Texts in these tests are the English ones.
class TextsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { morvi::Translation::ensureRegistered(); }
};

const auto* const kTexts = ::testing::AddGlobalTestEnvironment(new TextsEnvironment);

} // namespace
