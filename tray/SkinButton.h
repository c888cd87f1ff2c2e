#pragma once
// A focusable push button drawn entirely from a bitmap strip: one frame per
// state (normal, pressed, hovered), stretched to any width by its left half,
// its right half and one middle column repeated between them, with a caption
// over it that has a one-pixel shadow. A window class of its own, so that a
// form or a dialog template can place one; no form of the program does.

#include "win/Gdi.h"

#include <windows.h>

#include <functional>
#include <string>

class TSkinButton {
public:
    static constexpr char windowClass[] = "TSkinButton";
    static constexpr int defaultWidth = 40;
    static constexpr int defaultHeight = 20;

    // Registers the window class, once per process.
    static bool Register();
    static HWND Create(HWND parent, int id, int x, int y, int width = defaultWidth, int height = defaultHeight);
    static TSkinButton* FromHandle(HWND window);

    // Properties; each write repaints.
    void MySetCaption(const std::string& caption);
    std::string MyGetCaption() const;
    // The font's attributes and its colour are copied.
    void SetFont(const LOGFONTA& font, COLORREF colour);
    // The bitmap is copied; the caller keeps its own.
    void SetBitmap(HBITMAP bitmap);
    void SetColorShadow(COLORREF colour);
    void SetColorInactive(COLORREF colour);
    void SetColorHover(COLORREF colour);
    void SetNumGlyphs(int count);
    void SetFDown(bool down);
    bool GetFDown() const { return Down; }
    void SetTextPosX(int x);
    void SetTextPosY(int y);
    void SetEnabled(bool enabled);

    COLORREF ColorShadow = RGB(255, 255, 255);
    COLORREF ColorInctive = RGB(128, 128, 128);
    COLORREF ColorHover = RGB(0, 0, 128);
    int NumGlyphs = 2;
    bool Down = false;
    int TextPosX = -1;  // negative: centred
    int TextPosY = -1;
    std::function<void()> OnClick;

    // Draws the whole control into a DC of its size.
    void Paint(HDC dc) const;

    explicit TSkinButton(HWND window);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void MouseMove(WPARAM keys, int x, int y);
    void MouseDown(WPARAM keys);
    void MouseUp(int x, int y);
    void KeyDown(WPARAM key);
    void KeyUp(WPARAM key);
    bool Pressed() const { return pressed; }
    bool Hovered() const { return hover; }

private:
    template <class Value>
    void Change(Value& property, Value value)
    {
        property = value;
        Repaint();
    }
    void Repaint() const;
    void Click();
    bool Inside(int x, int y) const;
    void PaintFrame(HDC dc, SIZE size) const;
    void PaintCaption(HDC dc, SIZE size) const;

    HWND window;
    FontHandle font;
    COLORREF fontColour = RGB(0, 0, 0);
    BitmapHandle bitmap;
    bool pressed = false;
    bool hover = false;
    bool clicking = false;  // the left button went down on the control
};
