/*
 * Implements the form helpers: exception reporting that keeps exceptions out of Windows, painting
 * of windowless frames, bevels and alpha pictures at the places of hidden controls, and small
 * queries and moves on windows, list views, fonts and bitmaps. showException rethrows the current
 * exception and passes its text to showMessageBox, so it must run inside a catch block, as guarded
 * arranges.
 */
#include "Toolkit.h"

#include <commctrl.h>

#include <exception>

MessageBoxFunction showMessageBox = MessageBoxA;

void showException()
{
    // The exception lives on while the caller's catch block handles it.
    const char* text = "Erro inesperado";
    try {
        // Rethrows the exception being handled; a std::exception supplies its what() text, and any
        // other kind keeps the default text.
        throw;
    } catch (const std::exception& error) {
        text = error.what();
    } catch (...) {
    }
    showMessageBox(GetActiveWindow(), text, applicationTitle, MB_OK | MB_ICONERROR);
}

int runApplication(int (*body)())
{
    // A body that throws yields 0 after the box is shown.
    return guarded(0, body);
}

namespace {

void paintFrame(HDC dc, const RECT& place)
{
    FillRect(dc, &place, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    FrameRect(dc, &place, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

void paintBevel(HDC dc, const RECT& place)
{
    RECT shadow = {place.left, place.top, place.left + 1, place.bottom};
    RECT light = {place.left + 1, place.top, place.left + 2, place.bottom};
    FillRect(dc, &shadow, GetSysColorBrush(COLOR_BTNSHADOW));
    FillRect(dc, &light, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
}

void paintPicture(HDC dc, const RECT& place, int bitmapId)
{
    BitmapHandle picture = loadBitmap(bitmapId);
    BITMAP info{};
    // A missing bitmap, or one whose size cannot be read, leaves the place unpainted.
    if (!picture || !GetObjectA(picture.get(), sizeof info, &info))
        return;
    MemoryDc source(CreateCompatibleDC(dc));
    SelectedObject selected(source.get(), picture.get());
    // Per-pixel source alpha with full constant alpha, so the bitmap must hold premultiplied
    // colours.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // Drawn at the bitmap's own size from the place's top-left corner; the place's size does not
    // scale it.
    AlphaBlend(dc, place.left, place.top, info.bmWidth, info.bmHeight, source.get(), 0, 0, info.bmWidth,
               info.bmHeight, blend);
}

} // namespace

void paintGraphicControls(HWND form, const GraphicControl* controls, int count)
{
    PaintDc paint(form);
    for (int i = 0; i < count; ++i) {
        RECT place = controlRect(form, controls[i].id);
        switch (controls[i].kind) {
        case GraphicKind::frame:
            paintFrame(paint.get(), place);
            break;
        case GraphicKind::picture:
            paintPicture(paint.get(), place, controls[i].bitmapId);
            break;
        case GraphicKind::bevel:
            paintBevel(paint.get(), place);
            break;
        }
    }
}

HBRUSH formBrush()
{
    // Created on the first call and kept for the program's life, so callers must not delete it.
    static BrushHandle brush(CreateSolidBrush(formColour));
    return brush.get();
}

RECT controlRect(HWND form, int id)
{
    RECT place{};
    GetWindowRect(GetDlgItem(form, id), &place);
    // The rectangle's two corners are read as two POINTs and turned from screen into the form's
    // client coordinates.
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&place), 2);
    return place;
}

SIZE clientSize(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    return {client.right, client.bottom};
}

void setClientWidth(HWND window, int width)
{
    RECT outer{};
    GetWindowRect(window, &outer);
    // A 300-pixel-wide window with a 284-pixel client has 16 pixels of borders, so width 400 makes
    // the window 416 wide.
    int borders = (outer.right - outer.left) - clientSize(window).cx;
    SetWindowPos(window, nullptr, 0, 0, width + borders, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void centreOver(HWND window, HWND other)
{
    RECT outer{}, area{};
    GetWindowRect(window, &outer);
    GetWindowRect(other, &area);
    int width = outer.right - outer.left;
    int height = outer.bottom - outer.top;
    SetWindowPos(window, nullptr, (area.left + area.right - width) / 2, (area.top + area.bottom - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string windowText(HWND window)
{
    // One extra char for the terminating null that GetWindowTextA writes; the resize then keeps
    // only the copied count.
    std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

int listItemCount(HWND list)
{
    return static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
}

std::string listItemText(HWND list, int item, int column)
{
    char text[1024] = "";
    LVITEMA request{};
    request.iSubItem = column;
    request.pszText = text;
    // Cells longer than the buffer come back truncated.
    request.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, item, reinterpret_cast<LPARAM>(&request));
    return text;
}

std::string controlText(HWND form, int id)
{
    return windowText(GetDlgItem(form, id));
}

FontHandle makeFont(const char* face, int pixels, bool bold, BYTE charset)
{
    LOGFONTA font{};
    // A negative height asks for the character height in pixels rather than the cell height.
    font.lfHeight = -pixels;
    font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    font.lfCharSet = charset;
    lstrcpynA(font.lfFaceName, face, LF_FACESIZE);
    return FontHandle(CreateFontIndirectA(&font));
}

BitmapHandle loadBitmap(int id)
{
    return BitmapHandle(static_cast<HBITMAP>(
        LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
}
