/*
 * Implements a button window class that draws itself. The window procedure creates a TSkinButton
 * on WM_NCCREATE, keeps its pointer in GWLP_USERDATA and deletes it on WM_NCDESTROY, and passes
 * every message in between to Dispatch. Dispatch routes mouse, keyboard, focus and capture
 * messages to handlers that update three flags (pressed, hover, clicking) and invalidate the
 * window. Paint then draws the frame and the caption from those flags. OnClick fires in three
 * cases: a left button pressed and released inside the control, Enter, or Space released while
 * still pressed.
 */
#include "SkinButton.h"

#include "Toolkit.h"

#include <windowsx.h>

#include <utility>

namespace {

LRESULT CALLBACK skinButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return guarded<LRESULT>(0, [=]() -> LRESULT {
        // Messages that arrive before WM_NCCREATE find a zero user-data value, so FromHandle
        // returns null and they go to DefWindowProcA below.
        if (message == WM_NCCREATE)
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TSkinButton(window)));
        TSkinButton* button = TSkinButton::FromHandle(window);
        if (!button)
            return DefWindowProcA(window, message, wParam, lParam);
        if (message == WM_NCDESTROY) {
            // The user data is cleared before the delete, so any later lookup finds null rather
            // than a freed object.
            SetWindowLongPtrA(window, GWLP_USERDATA, 0);
            delete button;
            return DefWindowProcA(window, message, wParam, lParam);
        }
        return button->Dispatch(message, wParam, lParam);
    });
}

// This returns {0, 0} for a null handle or a failed GetObjectA, which sends PaintFrame to its
// plain button-face fallback.
SIZE bitmapSize(HBITMAP bitmap)
{
    BITMAP info{};
    if (!bitmap || !GetObjectA(bitmap, sizeof info, &info))
        return {0, 0};
    return {info.bmWidth, info.bmHeight};
}

} // namespace

bool TSkinButton::Register()
{
    WNDCLASSEXA button{};
    button.cbSize = sizeof button;
    button.lpfnWndProc = skinButtonProc;
    button.hInstance = GetModuleHandleA(nullptr);
    button.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    button.lpszClassName = windowClass;
    // A repeated registration fails with ERROR_CLASS_ALREADY_EXISTS, and that counts as success,
    // so every caller may call Register.
    return RegisterClassExA(&button) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND TSkinButton::Create(HWND parent, int id, int x, int y, int width, int height)
{
    // For a child window the HMENU argument carries the control id, widened through INT_PTR to
    // pointer size.
    return CreateWindowExA(0, windowClass, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, x, y, width, height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
}

TSkinButton* TSkinButton::FromHandle(HWND window)
{
    return reinterpret_cast<TSkinButton*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

TSkinButton::TSkinButton(HWND window) : window(window), font(makeFont("MS Sans Serif", 11, false)) {}

void TSkinButton::Repaint() const
{
    InvalidateRect(window, nullptr, FALSE);
}

void TSkinButton::MySetCaption(const std::string& caption)
{
    SetWindowTextA(window, caption.c_str());
    Repaint();
}

std::string TSkinButton::MyGetCaption() const
{
    return windowText(window);
}

void TSkinButton::SetFont(const LOGFONTA& attributes, COLORREF colour)
{
    font.reset(CreateFontIndirectA(&attributes));
    fontColour = colour;
    Repaint();
}

void TSkinButton::SetBitmap(HBITMAP source)
{
    // The button keeps its own DIB-section copy. If the copy fails, the handle becomes null and
    // the control paints as a plain button face.
    bitmap.reset(static_cast<HBITMAP>(CopyImage(source, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
    Repaint();
}

void TSkinButton::SetColorShadow(COLORREF colour)
{
    Change(ColorShadow, colour);
}

void TSkinButton::SetColorInactive(COLORREF colour)
{
    Change(ColorInctive, colour);
}

void TSkinButton::SetColorHover(COLORREF colour)
{
    Change(ColorHover, colour);
}

void TSkinButton::SetNumGlyphs(int count)
{
    Change(NumGlyphs, count);
}

void TSkinButton::SetFDown(bool down)
{
    Change(Down, down);
}

void TSkinButton::SetTextPosX(int x)
{
    Change(TextPosX, x);
}

void TSkinButton::SetTextPosY(int y)
{
    Change(TextPosY, y);
}

void TSkinButton::SetEnabled(bool enabled)
{
    EnableWindow(window, enabled);
    Repaint();
}

// The frame of the state: its left half, its right half, and its last
// column of the left half stretched between them. Without a usable bitmap
// the control is the colour of a button's face.
void TSkinButton::PaintFrame(HDC dc, SIZE size) const
{
    SIZE strip = bitmapSize(bitmap.get());
    // Example: a 120-pixel strip with 3 glyphs gives w 40 and half 20. Frames start at offset 0
    // for normal, 40 for pressed or Down, and 80 for hover. With 2 glyphs, hover shows the normal
    // frame. On a 100-pixel control, the left half goes to x 0 to 20 and the right half to x 80 to
    // 100. Source column offset+19 is stretched over x 20 to 80. Each piece keeps the strip's
    // height.
    int w = NumGlyphs > 0 ? strip.cx / NumGlyphs : 0;
    // The middle column reads offset + half - 1, so half must be at least 1, which needs w of at
    // least 2.
    if (w < 2 || strip.cy < 1) {
        RECT all = {0, 0, size.cx, size.cy};
        FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
        return;
    }
    int h = strip.cy;
    int half = w / 2;
    int offset = (pressed || Down) ? w : (hover && NumGlyphs == 3 ? 2 * w : 0);
    MemoryDc source(CreateCompatibleDC(dc));
    SelectedObject selected(source.get(), bitmap.get());
    // COLORONCOLOR drops the stretched-out pixels instead of blending them, so the frame keeps the
    // strip's exact colours.
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, 0, 0, half, h, source.get(), offset, 0, half, h, SRCCOPY);
    StretchBlt(dc, size.cx - half, 0, half, h, source.get(), offset + half, 0, w - half, h, SRCCOPY);
    StretchBlt(dc, half, 0, size.cx - 2 * half, h, source.get(), offset + half - 1, 0, 1, h, SRCCOPY);
}

void TSkinButton::PaintCaption(HDC dc, SIZE size) const
{
    std::string caption = MyGetCaption();
    SelectedObject selected(dc, font.get());
    SIZE text{};
    GetTextExtentPoint32A(dc, caption.c_str(), static_cast<int>(caption.size()), &text);
    // A negative position centres the text. For example, a 40-pixel client width with 24-pixel
    // text gives x = 8.
    int x = TextPosX >= 0 ? TextPosX : (size.cx - text.cx) / 2;
    int y = TextPosY >= 0 ? TextPosY : (size.cy - text.cy) / 2;
    SetBkMode(dc, TRANSPARENT);
    // The shadow is drawn one pixel lower first, and the caption goes over it. The caption colour
    // is chosen in order: disabled first, then hover, then the font colour.
    SetTextColor(dc, ColorShadow);
    TextOutA(dc, x, y + 1, caption.c_str(), static_cast<int>(caption.size()));
    SetTextColor(dc, !IsWindowEnabled(window) ? ColorInctive : hover ? ColorHover : fontColour);
    TextOutA(dc, x, y, caption.c_str(), static_cast<int>(caption.size()));
}

void TSkinButton::Paint(HDC dc) const
{
    SIZE size = clientSize(window);
    PaintFrame(dc, size);
    PaintCaption(dc, size);
    // The focus rectangle sits 2 pixels inside the edges. WM_SETFOCUS and WM_KILLFOCUS both
    // repaint, so it appears and goes with the focus.
    if (GetFocus() == window) {
        RECT focus = {2, 2, size.cx - 2, size.cy - 2};
        DrawFocusRect(dc, &focus);
    }
}

// The right and bottom edges count as inside.
bool TSkinButton::Inside(int x, int y) const
{
    SIZE size = clientSize(window);
    return x >= 0 && x <= size.cx && y >= 0 && y <= size.cy;
}

void TSkinButton::Click()
{
    if (OnClick)
        OnClick();
}

// The capture that tracks the hover goes when the pointer leaves; the one of
// a press stays until the button is released, wherever that is.
void TSkinButton::MouseMove(WPARAM, int x, int y)
{
    if (!Inside(x, y)) {
        if (!clicking && GetCapture() == window)
            ReleaseCapture();
        hover = false;
        Repaint();
        return;
    }
    // Capturing on the first move inside makes the next move outside still reach this window,
    // which is how the hover is cleared without WM_MOUSELEAVE.
    if (GetCapture() != window)
        SetCapture(window);
    if (!hover) {
        hover = true;
        Repaint();
    }
}

// A click is a click whatever the modifier keys; only the pressed look
// wants none of them.
void TSkinButton::MouseDown(WPARAM keys)
{
    // A press with a modifier still sets clicking and the capture, so its release inside clicks;
    // it just never shows the pressed frame.
    clicking = true;
    SetCapture(window);
    if ((keys & (MK_SHIFT | MK_CONTROL)) || GetKeyState(VK_MENU) < 0)
        return;
    pressed = true;
    hover = false;
    Repaint();
}

void TSkinButton::MouseUp(int x, int y)
{
    // clicking is read and cleared before ReleaseCapture, because the WM_CAPTURECHANGED that
    // ReleaseCapture sends also clears it. A release with no press on the control, such as one
    // under a hover-only capture, gives no click.
    bool click = std::exchange(clicking, false) && Inside(x, y);
    pressed = false;
    hover = true;
    ReleaseCapture();
    Repaint();
    // The click comes last, so OnClick runs with the button already unpressed and repainted.
    if (click)
        Click();
}

void TSkinButton::KeyDown(WPARAM key)
{
    if (key == VK_RETURN) {
        Click();
    } else if (key == VK_SPACE) {
        // Space only shows the press; KeyUp clicks. If the focus goes in between, WM_KILLFOCUS
        // clears pressed and the release does nothing.
        pressed = true;
        Repaint();
    }
}

void TSkinButton::KeyUp(WPARAM key)
{
    if (key != VK_SPACE || !pressed)
        return;
    pressed = false;
    Repaint();
    Click();
}

LRESULT TSkinButton::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND:
        // Claiming the erase as done leaves all background drawing to Paint, with no separate
        // erase pass before it.
        return 1;
    case WM_PAINT: {
        PaintDc paint(window);
        Paint(paint.get());
        return 0;
    }
    case WM_PRINTCLIENT:
        // The target DC arrives in wParam, so callers that send WM_PRINTCLIENT get the same
        // drawing as WM_PAINT.
        Paint(reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_MOUSEMOVE:
        // GET_X_LPARAM keeps the sign. Under capture, points left of or above the control come as
        // negative numbers, which Inside rejects.
        MouseMove(wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_LBUTTONDOWN:
        MouseDown(wParam);
        return 0;
    case WM_LBUTTONUP:
        MouseUp(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_KEYDOWN:
        KeyDown(wParam);
        return 0;
    case WM_KEYUP:
        KeyUp(wParam);
        return 0;
    case WM_KILLFOCUS:
        pressed = false;
        Repaint();
        break;
    case WM_CAPTURECHANGED:
        // Another window took the mouse: a press under way is no click.
        if (reinterpret_cast<HWND>(lParam) != window)
            clicking = false;
        break;
    case WM_SETFOCUS:
    case WM_ENABLE:
        Repaint();
        break;
    case WM_GETDLGCODE: {
        // Enter belongs to the button, not to the dialog's default button.
        const MSG* key = reinterpret_cast<const MSG*>(lParam);
        // lParam is null when the dialog manager asks without a specific message, so only a real
        // Enter key-down is claimed.
        return key && key->message == WM_KEYDOWN && key->wParam == VK_RETURN ? DLGC_WANTMESSAGE : 0;
    }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
