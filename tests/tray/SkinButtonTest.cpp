// TSkinButton painted into a memory DC and compared with its bitmap strip,
// and its keys and mouse as the messages bring them.

#include "GuiHarness.h"
#include "SkinButton.h"
#include "Toolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const int height = 20;

// A strip whose every column has a colour of its own.
BitmapHandle columnStrip(int width)
{
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    BitmapHandle strip(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    auto* pixels = static_cast<DWORD*>(bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[y * width + x] = (4 * x) << 16 | 60 << 8 | 120;  // as RGB(4x, 60, 120)
    return strip;
}

COLORREF stripColour(int column)
{
    return RGB(4 * column, 60, 120);
}

class SkinButton : public testing::Test {
protected:
    void SetUp() override
    {
        parent = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 200, 60, nullptr, nullptr, nullptr, nullptr);
        window = TSkinButton::Create(parent, 7, 0, 0, 100, height);
        ASSERT_NE(window, nullptr);
        button = TSkinButton::FromHandle(window);
        button->OnClick = [this] { ++clicks; };
    }
    void TearDown() override { DestroyWindow(parent); }

    // The control as WM_PRINTCLIENT paints it, pixel by pixel.
    std::vector<COLORREF> paint()
    {
        HDC screen = GetDC(nullptr);
        MemoryDc canvas(CreateCompatibleDC(screen));
        BitmapHandle image(CreateCompatibleBitmap(screen, 100, height));
        ReleaseDC(nullptr, screen);
        SelectedObject selected(canvas.get(), image.get());
        SendMessageA(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.get()), PRF_CLIENT);
        std::vector<COLORREF> pixels;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 100; ++x)
                pixels.push_back(GetPixel(canvas.get(), x, y));
        return pixels;
    }

    // Columns 0-9 from the frame's left half, 90-99 from its right half, and
    // the frame's column 9 over 10-89 (a 20-pixel frame on a 100-pixel control).
    void expectFrame(int offset)
    {
        std::vector<COLORREF> pixels = paint();
        for (int x = 0; x < 100; ++x) {
            int column = x < 10 ? offset + x : x >= 90 ? offset + x - 80 : offset + 9;
            EXPECT_EQ(pixels[10 * 100 + x], stripColour(column)) << "control column " << x;
        }
    }

    static bool holds(const std::vector<COLORREF>& pixels, COLORREF colour)
    {
        return std::find(pixels.begin(), pixels.end(), colour) != pixels.end();
    }

    HWND parent = nullptr;
    HWND window = nullptr;
    TSkinButton* button = nullptr;
    int clicks = 0;
};

TEST_F(SkinButton, StartsAsTheComponentDoes)
{
    RECT place{};
    HWND plain = TSkinButton::Create(parent, 8, 0, 30);
    GetClientRect(plain, &place);
    EXPECT_EQ(place.right, 40);
    EXPECT_EQ(place.bottom, 20);
    TSkinButton* fresh = TSkinButton::FromHandle(plain);
    EXPECT_EQ(fresh->NumGlyphs, 2);
    EXPECT_EQ(fresh->ColorShadow, RGB(255, 255, 255));
    EXPECT_EQ(fresh->ColorInctive, RGB(128, 128, 128));
    EXPECT_EQ(fresh->ColorHover, RGB(0, 0, 128));
    EXPECT_EQ(fresh->TextPosX, -1);
    EXPECT_FALSE(fresh->GetFDown());
    EXPECT_EQ(paint()[0], GetSysColor(COLOR_BTNFACE)) << "no bitmap yet";
}

TEST_F(SkinButton, ThreeFramesStretchedAsTheStateSays)
{
    BitmapHandle strip = columnStrip(60);
    button->SetBitmap(strip.get());
    button->SetNumGlyphs(3);
    expectFrame(0);
    SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    ASSERT_TRUE(button->Hovered());
    expectFrame(40);
    SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    ASSERT_TRUE(button->Pressed());
    expectFrame(20);
    SendMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(clicks, 1);
    SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(150, 5));
    EXPECT_FALSE(button->Hovered());
    button->SetFDown(true);
    expectFrame(20);
    SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    SCOPED_TRACE("Down whatever the mouse does");
    expectFrame(20);
}

TEST_F(SkinButton, WithTwoFramesHoverChangesOnlyTheCaptionColour)
{
    BitmapHandle strip = columnStrip(40);
    button->SetBitmap(strip.get());
    button->MySetCaption("WWW");
    std::vector<COLORREF> normal = paint();
    EXPECT_FALSE(holds(normal, RGB(0, 0, 128)));
    EXPECT_TRUE(holds(normal, RGB(0, 0, 0))) << "the font's own colour";
    EXPECT_TRUE(holds(normal, RGB(255, 255, 255))) << "the shadow";
    SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    std::vector<COLORREF> hovered = paint();
    EXPECT_EQ(hovered[10 * 100 + 2], stripColour(2)) << "the normal frame";
    EXPECT_TRUE(holds(hovered, RGB(0, 0, 128)));
    EXPECT_FALSE(holds(hovered, RGB(0, 0, 0)));
}

TEST_F(SkinButton, DisabledCaptionInTheInactiveColour)
{
    BitmapHandle strip = columnStrip(60);
    button->SetBitmap(strip.get());
    button->SetNumGlyphs(3);
    button->MySetCaption("WWW");
    button->SetEnabled(false);
    std::vector<COLORREF> pixels = paint();
    EXPECT_TRUE(holds(pixels, RGB(128, 128, 128)));
    EXPECT_FALSE(holds(pixels, RGB(0, 0, 0)));
    EXPECT_EQ(pixels[10 * 100 + 95], stripColour(15)) << "over the normal frame";
}

TEST_F(SkinButton, CaptionPlacedOrCentred)
{
    BitmapHandle strip = columnStrip(40);
    button->SetBitmap(strip.get());
    button->MySetCaption("WWW");
    auto leftmostText = [&] {
        std::vector<COLORREF> pixels = paint();
        for (int x = 0; x < 100; ++x)
            for (int y = 0; y < height; ++y)
                if (pixels[y * 100 + x] == RGB(0, 0, 0))
                    return x;
        return -1;
    };
    int centred = leftmostText();
    EXPECT_GT(centred, 20);
    button->SetTextPosX(0);
    EXPECT_LE(leftmostText(), 1);
    button->SetTextPosX(-5);
    EXPECT_EQ(leftmostText(), centred);
}

TEST_F(SkinButton, FocusRectangleInsetByTwo)
{
    BitmapHandle strip = columnStrip(40);
    button->SetBitmap(strip.get());
    ShowWindow(parent, SW_SHOWNOACTIVATE);
    std::vector<COLORREF> plain = paint();
    SetFocus(window);
    ASSERT_EQ(GetFocus(), window);
    std::vector<COLORREF> focused = paint();
    int changed = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 100; ++x) {
            bool ring = (x >= 2 && x <= 97 && (y == 2 || y == height - 3)) ||
                        (y >= 2 && y <= height - 3 && (x == 2 || x == 97));
            if (plain[y * 100 + x] != focused[y * 100 + x]) {
                ++changed;
                EXPECT_TRUE(ring) << x << "," << y;
            }
        }
    EXPECT_GT(changed, 50) << "a dotted rectangle";
}

TEST_F(SkinButton, KeysClick)
{
    SendMessageA(window, WM_KEYDOWN, VK_RETURN, 1);
    SendMessageA(window, WM_KEYDOWN, VK_RETURN, 0x40000001);
    EXPECT_EQ(clicks, 2) << "Enter clicks at once, again with each repeat";
    SendMessageA(window, WM_KEYDOWN, VK_SPACE, 1);
    EXPECT_TRUE(button->Pressed());
    EXPECT_EQ(clicks, 2);
    SendMessageA(window, WM_KEYUP, VK_SPACE, 0xC0000001);
    EXPECT_EQ(clicks, 3);
    SendMessageA(window, WM_KEYDOWN, VK_SPACE, 1);
    SendMessageA(window, WM_KILLFOCUS, 0, 0);
    EXPECT_FALSE(button->Pressed());
    SendMessageA(window, WM_KEYUP, VK_SPACE, 0xC0000001);
    EXPECT_EQ(clicks, 3) << "Space, focus lost, Space released: no click";
}

TEST_F(SkinButton, ReleaseOutsideIsNoClick)
{
    SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(150, 5));
    EXPECT_EQ(clicks, 0);
}

// Shift, Ctrl and Alt as the mouse messages and the keyboard state carry them.
struct Modifier {
    const char* key;
    WPARAM keys;  // of the mouse messages
    int virtualKey;  // held in the thread's keyboard state
};
const Modifier modifiers[] = {{"Shift", MK_SHIFT, VK_SHIFT}, {"Ctrl", MK_CONTROL, VK_CONTROL}, {"Alt", 0, VK_MENU}};

// Holds one key down in the thread's keyboard state while it lives.
class HeldKey {
public:
    explicit HeldKey(int virtualKey)
    {
        BYTE keyboard[256] = {};
        keyboard[virtualKey] = 0x80;
        SetKeyboardState(keyboard);
    }
    ~HeldKey()
    {
        BYTE released[256] = {};
        SetKeyboardState(released);
    }
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;
};

// Shift, Ctrl or Alt held: the button does not look pressed, but the click
// is a click all the same.
TEST_F(SkinButton, ClickWithAModifierKey)
{
    for (const Modifier& modifier : modifiers) {
        SCOPED_TRACE(modifier.key);
        HeldKey held(modifier.virtualKey);
        int before = clicks;
        SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON | modifier.keys, MAKELPARAM(5, 5));
        EXPECT_FALSE(button->Pressed());
        SendMessageA(window, WM_LBUTTONUP, modifier.keys, MAKELPARAM(5, 5));
        EXPECT_EQ(clicks, before + 1);
    }
}

// Mouse messages go where the system sends them: to the window that holds
// the capture, else to the window under the point. The point is in the
// parent's coordinates; the button covers (0,0)-(100,20) of it.
struct MouseStep {
    UINT message;
    WPARAM keys;
    POINT at;
};

void sendMouse(HWND parent, const MouseStep& step)
{
    HWND target = GetCapture() ? GetCapture() : ChildWindowFromPoint(parent, step.at);
    POINT at = step.at;
    MapWindowPoints(parent, target, &at, 1);
    SendMessageA(target, step.message, step.keys, MAKELPARAM(at.x, at.y));
}

// A press with a modifier key is a press like any other: it keeps the mouse
// until it is released, and only a release over the button clicks. Before,
// dragging off let the mouse go while the press still counted, so that the
// release of a later press elsewhere clicked the button.
TEST_F(SkinButton, PressWithAModifierDraggedOff)
{
    const POINT on = {5, 5}, off = {150, 5}, elsewhere = {150, 40};
    for (const Modifier& modifier : modifiers) {
        WPARAM held = modifier.keys;
        struct Sequence {
            const char* what;
            std::vector<MouseStep> steps;
            int clicks;
        } sequences[] = {
            {"released off, then a press elsewhere released over the button",
             {{WM_LBUTTONDOWN, MK_LBUTTON | held, on}, {WM_MOUSEMOVE, MK_LBUTTON | held, off},
              {WM_LBUTTONUP, held, off}, {WM_LBUTTONDOWN, MK_LBUTTON, elsewhere}, {WM_MOUSEMOVE, MK_LBUTTON, on},
              {WM_LBUTTONUP, 0, on}},
             0},
            {"dragged off and back, released over the button",
             {{WM_LBUTTONDOWN, MK_LBUTTON | held, on}, {WM_MOUSEMOVE, MK_LBUTTON | held, off},
              {WM_MOUSEMOVE, MK_LBUTTON | held, on}, {WM_LBUTTONUP, held, on}},
             1},
        };
        for (const Sequence& sequence : sequences) {
            SCOPED_TRACE(std::string(modifier.key) + ", " + sequence.what);
            HeldKey key(modifier.virtualKey);
            clicks = 0;
            for (const MouseStep& step : sequence.steps)
                sendMouse(parent, step);
            EXPECT_EQ(clicks, sequence.clicks);
            EXPECT_NE(GetCapture(), window) << "the mouse is free again";
            ReleaseCapture();
        }
    }
}

// Another window that takes the mouse in the middle of a press ends it: the
// release of a later press elsewhere over the button is no click.
TEST_F(SkinButton, PressEndsWhenAnotherWindowTakesTheMouse)
{
    sendMouse(parent, {WM_LBUTTONDOWN, MK_LBUTTON, {5, 5}});
    ASSERT_EQ(GetCapture(), window);
    SetCapture(parent);
    sendMouse(parent, {WM_LBUTTONUP, 0, {150, 5}});
    ReleaseCapture();
    sendMouse(parent, {WM_LBUTTONDOWN, MK_LBUTTON, {150, 40}});
    sendMouse(parent, {WM_MOUSEMOVE, MK_LBUTTON, {5, 5}});
    sendMouse(parent, {WM_LBUTTONUP, 0, {5, 5}});
    EXPECT_EQ(clicks, 0);
}

// A handler that throws does not cross into Windows: the exception box
// shows it, and the button goes on working.
TEST_F(SkinButton, ThrowingHandlerIsShown)
{
    MessageBoxRecorder boxes;
    button->OnClick = [] { throw std::runtime_error("falha de teste"); };
    SendMessageA(window, WM_KEYDOWN, VK_RETURN, 1);
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, "falha de teste");
    EXPECT_EQ(boxes.calls()[0].caption, "Administrador do DDNS");
    button->OnClick = [this] { ++clicks; };
    SendMessageA(window, WM_KEYDOWN, VK_RETURN, 1);
    EXPECT_EQ(clicks, 1);
}

} // namespace
