// The program's body and its exception box: what escapes is shown, under
// the application's title, and the program still ends with 0.

#include "GuiHarness.h"
#include "Toolkit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(Toolkit, EscapingExceptionIsShownAndTheProgramEndsWithZero)
{
    struct Case {
        int (*body)();
        const char* shown;
    } cases[] = {
        {[]() -> int { throw std::runtime_error("falha de teste"); }, "falha de teste"},
        {[]() -> int { throw 42; }, "Erro inesperado"},
    };
    for (const Case& test : cases) {
        MessageBoxRecorder boxes;
        EXPECT_EQ(runApplication(test.body), 0);
        std::vector<BoxCall> calls = boxes.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, test.shown);
        EXPECT_EQ(calls[0].caption, "Administrador do DDNS");
        EXPECT_EQ(calls[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    }
}

TEST(Toolkit, BodyThatEndsNormallyKeepsItsResult)
{
    MessageBoxRecorder boxes;
    EXPECT_EQ(runApplication([] { return 1; }), 1);
    EXPECT_TRUE(boxes.calls().empty());
}

} // namespace
