#pragma once
// The thin layer of nimbpanel's forms over plain Win32. A form is a dialog
// template of the resource script and one struct that holds its data: the
// struct travels in lParam to WM_INITDIALOG and lives in GWLP_USERDATA.
// Frames, pictures and bevels take no window of their own: the template
// keeps their places as hidden statics and the form paints them.

#include "win/Gdi.h"

#include <windows.h>

#include <string>

// Message boxes go through this pointer (MessageBoxA unless a test answers
// them itself).
using MessageBoxFunction = int (*)(HWND owner, const char* text, const char* caption, UINT type);
extern MessageBoxFunction showMessageBox;

// The caption of the program's own message boxes, such as the exception box.
constexpr char applicationTitle[] = "Administrador do DDNS";

// The exception box, inside a catch block: the text of what escaped, under
// the application's title, with the error icon.
void showException();

// Runs a window procedure's work so that no exception crosses into Windows:
// one that escapes is shown in the exception box and `fallback` returned.
template <class Result, class Work>
Result guarded(Result fallback, Work work)
{
    try {
        return work();
    } catch (...) {
        showException();
        return fallback;
    }
}

// The program's body: an exception that escapes it is shown in the exception
// box, and the program ends with 0.
int runApplication(int (*body)());

// The form struct of a dialog window; null before WM_INITDIALOG.
template <class Form>
Form* formOf(HWND window)
{
    return reinterpret_cast<Form*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// At WM_INITDIALOG: keeps the struct with its window and tells it its window.
template <class Form>
Form* attachForm(HWND window, LPARAM lParam)
{
    Form* form = reinterpret_cast<Form*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
    form->window = window;
    return form;
}

// The dialog procedure of a form: WM_INITDIALOG attaches the form struct and
// runs its Init (answering `initResult`), and later messages go to its
// Dispatch; no exception crosses into Windows.
template <class Form, INT_PTR initResult = FALSE>
INT_PTR CALLBACK formProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return guarded<INT_PTR>(FALSE, [=]() -> INT_PTR {
        if (message == WM_INITDIALOG) {
            attachForm<Form>(window, lParam)->Init();
            return initResult;
        }
        Form* form = formOf<Form>(window);
        return form ? form->Dispatch(message, wParam, lParam) : FALSE;
    });
}

enum class GraphicKind { frame, picture, bevel };

struct GraphicControl {
    int id;            // the hidden static that keeps its place
    GraphicKind kind;
    int bitmapId;      // pictures: a 32-bit bitmap with premultiplied alpha
};

// The WM_PAINT of a form with graphic controls.
void paintGraphicControls(HWND form, const GraphicControl* controls, int count);

// The forms' background colour and its brush (for WM_CTLCOLORDLG and
// WM_CTLCOLORSTATIC).
constexpr COLORREF formColour = RGB(0xF0, 0xF0, 0xF0);
HBRUSH formBrush();

// A control's rectangle in its parent's client coordinates.
RECT controlRect(HWND form, int id);
SIZE clientSize(HWND window);
void setClientWidth(HWND window, int width);
// Moves a window so that its centre is the centre of another one.
void centreOver(HWND window, HWND other);

std::string windowText(HWND window);
// A report-style list view's item count and the text of one of its cells.
int listItemCount(HWND list);
std::string listItemText(HWND list, int item, int column);
std::string controlText(HWND form, int id);

// "MS Sans Serif" or another face at a height in pixels (as a negative
// LOGFONT height), bold or not.
FontHandle makeFont(const char* face, int pixels, bool bold, BYTE charset = DEFAULT_CHARSET);

// Loads a bitmap of the program's resources as a DIB section, alpha kept.
BitmapHandle loadBitmap(int id);
