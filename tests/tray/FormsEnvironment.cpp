// What WinMain does before it makes the forms, once for the test program.

#include "DdnsAdminMain.h"
#include "SkinButton.h"
#include "XpTheme.h"

#include <gtest/gtest.h>

namespace {

class FormsEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(initVisualStyle());
        ASSERT_TRUE(TDdnsAdminForm::Register());
        ASSERT_TRUE(TSkinButton::Register());
    }
};

const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new FormsEnvironment);

} // namespace
