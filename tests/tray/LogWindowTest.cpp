// The log window on its own: the 200 newest lines, the last in view, pause
// and play, the line in a box on a double click, and how the list is drawn.

#include "GuiHarness.h"
#include "LogWindow.h"
#include "Toolkit.h"
#include "TrayResources.h"

#include <gtest/gtest.h>

#include <commctrl.h>

namespace {

// Row 0 spans y 0 to 12 and row 1 spans y 13 to 25; DrawsItsLines reads its pixels at these
// offsets.
const int itemHeight = 13;  // of every line, fixed

class LogWindow : public testing::Test {
protected:
    // The log and the recorder are built before SetUp, so boxes shown here are already recorded.
    void SetUp() override
    {
        log.Create(nullptr);
        ASSERT_NE(log.window, nullptr);
    }

    std::string line(int index)
    {
        char text[1024] = "";
        SendMessageA(log.listBox, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text));
        return text;
    }
    int count() { return static_cast<int>(SendMessageA(log.listBox, LB_GETCOUNT, 0, 0)); }
    bool buttonEnabled(int id) { return SendMessageA(log.toolBar, TB_ISBUTTONENABLED, id, 0) != 0; }

    // A click on a tool bar button as the mouse makes it.
    void clickButton(int id)
    {
        // The toolbar handles the posted messages only when the GUI thread pumps, so this runs
        // inside actAsPerson.
        RECT place{};
        SendMessageA(log.toolBar, TB_GETRECT, id, reinterpret_cast<LPARAM>(&place));
        LPARAM at = MAKELPARAM((place.left + place.right) / 2, (place.top + place.bottom) / 2);
        PostMessageA(log.toolBar, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageA(log.toolBar, WM_LBUTTONUP, 0, at);
    }

    TLogWindow log;
    MessageBoxRecorder boxes;
};

TEST_F(LogWindow, KeepsTheNewest200LinesWithTheLastInView)
{
    ShowWindow(log.window, SW_SHOWNOACTIVATE);
    std::vector<std::string> lines;
    for (int i = 1; i <= 250; ++i)
        lines.push_back("Nov  1 10:00:00 linha " + std::to_string(i));
    log.AppendLines({lines.begin(), lines.begin() + 120});
    log.AppendLines({lines.begin() + 120, lines.end()});
    ASSERT_EQ(count(), 200);
    EXPECT_EQ(line(0), "Nov  1 10:00:00 linha 51");
    EXPECT_EQ(line(199), "Nov  1 10:00:00 linha 250");
    RECT last{}, client{};
    SendMessageA(log.listBox, LB_GETITEMRECT, 199, reinterpret_cast<LPARAM>(&last));
    GetClientRect(log.listBox, &client);
    EXPECT_GE(last.top, 0);
    EXPECT_LE(last.bottom, client.bottom) << "the last line is in view";
    EXPECT_EQ(last.bottom - last.top, itemHeight);
}

TEST_F(LogWindow, PauseAndPlay)
{
    ShowWindow(log.window, SW_SHOWNOACTIVATE);
    EXPECT_FALSE(buttonEnabled(IDC_LOG_PLAY));
    EXPECT_TRUE(buttonEnabled(IDC_LOG_PAUSE));
    // The GUI thread pumps the posted clicks while the steps wait for Paused to change.
    ASSERT_TRUE(actAsPerson([&] {
        clickButton(IDC_LOG_PAUSE);
        ASSERT_TRUE(waitUntil([&] { return log.Paused(); }));
        EXPECT_TRUE(buttonEnabled(IDC_LOG_PLAY));
        EXPECT_FALSE(buttonEnabled(IDC_LOG_PAUSE));
        clickButton(IDC_LOG_PLAY);
        ASSERT_TRUE(waitUntil([&] { return !log.Paused(); }));
        EXPECT_FALSE(buttonEnabled(IDC_LOG_PLAY));
        EXPECT_TRUE(buttonEnabled(IDC_LOG_PAUSE));
    }));
}

TEST_F(LogWindow, DoubleClickShowsTheSelectedLine)
{
    ShowWindow(log.window, SW_SHOWNOACTIVATE);
    log.AppendLines({"Nov  1 10:00:00 DDNS atualizado Nov  1 10:00:00"});
    // Sent by hand as the list box notifies its parent; with no selection no box may show.
    SendMessageA(log.window, WM_COMMAND, MAKEWPARAM(IDC_LOG_LIST, LBN_DBLCLK), reinterpret_cast<LPARAM>(log.listBox));
    EXPECT_TRUE(boxes.calls().empty()) << "nothing selected";
    // LB_SETCURSEL does not notify the parent, so the double click is sent again by hand.
    SendMessageA(log.listBox, LB_SETCURSEL, 0, 0);
    SendMessageA(log.window, WM_COMMAND, MAKEWPARAM(IDC_LOG_LIST, LBN_DBLCLK), reinterpret_cast<LPARAM>(log.listBox));
    std::vector<BoxCall> calls = boxes.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Nov  1 10:00:00 DDNS atualizado Nov  1 10:00:00");
    EXPECT_EQ(calls[0].caption, "[Informação] - Mensagem do Log");
    EXPECT_EQ(calls[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
}

// Lines in blue on the tooltip colour, the selected one in white on the
// highlight; the tool bar on the left, 25 pixels wide.
TEST_F(LogWindow, DrawsItsLines)
{
    ShowWindow(log.window, SW_SHOWNOACTIVATE);
    EXPECT_EQ(textOf(log.window), "Menagens da VPN");
    EXPECT_TRUE(GetWindowLongPtrA(log.window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(GetWindowLongPtrA(log.window, GWL_EXSTYLE) & WS_EX_APPWINDOW) << "its own taskbar button";
    RECT outer{};
    GetWindowRect(log.window, &outer);
    EXPECT_EQ(outer.right - outer.left, 531);
    EXPECT_EQ(outer.bottom - outer.top, 109);
    EXPECT_EQ(controlRect(log.window, IDC_LOG_LIST).left, 25);
    log.AppendLines({"WWWW", "WWWW"});
    SendMessageA(log.listBox, LB_SETCURSEL, 1, 0);
    RECT client{};
    GetClientRect(log.listBox, &client);
    HDC screen = GetDC(nullptr);
    MemoryDc canvas(CreateCompatibleDC(screen));
    BitmapHandle image(CreateCompatibleBitmap(screen, client.right, client.bottom));
    ReleaseDC(nullptr, screen);
    SelectedObject selected(canvas.get(), image.get());
    // Drawn into a memory bitmap, so the pixels do not depend on the window being uncovered on
    // screen.
    SendMessageA(log.listBox, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.get()), PRF_CLIENT);
    // Looks for the colour in the first 60 columns of one row.
    auto has = [&](int top, COLORREF colour) {
        for (int y = top; y < top + itemHeight; ++y)
            for (int x = 0; x < 60; ++x)
                if (GetPixel(canvas.get(), x, y) == colour)
                    return true;
        return false;
    };
    // A pixel at (1,1) sits in the background of row 0; at (1, itemHeight + 1) it sits in the
    // selected row 1.
    EXPECT_EQ(GetPixel(canvas.get(), 1, 1), GetSysColor(COLOR_INFOBK));
    EXPECT_TRUE(has(0, RGB(0, 0, 255)));
    EXPECT_EQ(GetPixel(canvas.get(), 1, itemHeight + 1), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_TRUE(has(itemHeight, RGB(255, 255, 255)));
}

} // namespace
