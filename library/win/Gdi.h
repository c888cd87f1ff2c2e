#pragma once
// Owners of GDI and USER objects for the windows, and the holder that puts
// back what a selection into a device context replaced. Owning (delete) and
// restoring (select back) are separate, so an object is never deleted while a
// DC still has it selected: declare the owner before the selection.

#include "win/UniqueHandle.h"

#include <windows.h>

namespace handle_detail {
inline void deleteGdiObject(HGDIOBJ object) { DeleteObject(object); }
inline void deleteDc(HDC dc) { DeleteDC(dc); }
inline void destroyIcon(HICON icon) { DestroyIcon(icon); }
inline void destroyMenu(HMENU menu) { DestroyMenu(menu); }
}  // namespace handle_detail

template <class Type>
using GdiObject = UniqueHandle<HandleTraits<Type, nullHandle<Type>, handle_detail::deleteGdiObject>>;
using BitmapHandle = GdiObject<HBITMAP>;
using FontHandle = GdiObject<HFONT>;
using BrushHandle = GdiObject<HBRUSH>;
using PenHandle = GdiObject<HPEN>;
// A DC from CreateCompatibleDC.
using MemoryDc = UniqueHandle<HandleTraits<HDC, nullHandle<HDC>, handle_detail::deleteDc>>;
using IconHandle = UniqueHandle<HandleTraits<HICON, nullHandle<HICON>, handle_detail::destroyIcon>>;
using MenuHandle = UniqueHandle<HandleTraits<HMENU, nullHandle<HMENU>, handle_detail::destroyMenu>>;

// Selects an object into a DC for its scope and selects the old one back.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) : dc(dc), previous(SelectObject(dc, object)) {}
    ~SelectedObject()
    {
        if (previous)
            SelectObject(dc, previous);
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    HDC dc;
    HGDIOBJ previous;
};

// The DC of a window's client area from GetDC, given back with ReleaseDC.
class WindowDc {
public:
    explicit WindowDc(HWND window) : window(window), dc(GetDC(window)) {}
    ~WindowDc()
    {
        if (dc)
            ReleaseDC(window, dc);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return dc; }

private:
    HWND window;
    HDC dc;
};

// BeginPaint and EndPaint around a WM_PAINT handler.
class PaintDc {
public:
    explicit PaintDc(HWND window) : window(window) { dc = BeginPaint(window, &paint); }
    ~PaintDc() { EndPaint(window, &paint); }
    PaintDc(const PaintDc&) = delete;
    PaintDc& operator=(const PaintDc&) = delete;
    HDC get() const { return dc; }
    const RECT& area() const { return paint.rcPaint; }

private:
    HWND window;
    PAINTSTRUCT paint = {};
    HDC dc = nullptr;
};
