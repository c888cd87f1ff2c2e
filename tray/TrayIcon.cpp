/*
 * Adds a window's notification-area icon on construction and deletes it on destruction, building
 * each Shell call through Data so that both name the same window and icon id. The window routes
 * its callback message to HandleCallback, where a left double click restores the window and a
 * right button release pops up the menu.
 */
#include "TrayIcon.h"

TrayIcon::TrayIcon(HWND window, UINT callbackMessage, HICON icon, const char* hint, HMENU menu)
    : window(window), callbackMessage(callbackMessage), icon(icon), hint(hint), menu(menu)
{
    Show();
}

TrayIcon::~TrayIcon()
{
    NOTIFYICONDATAA data = Data(0);
    Shell_NotifyIconA(NIM_DELETE, &data);
}

NOTIFYICONDATAA TrayIcon::Data(UINT flags) const
{
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = flags;
    data.uCallbackMessage = callbackMessage;
    data.hIcon = icon;
    // Hints longer than szTip are cut to fit, null included.
    lstrcpynA(data.szTip, hint, sizeof data.szTip);
    return data;
}

bool TrayIcon::Show()
{
    NOTIFYICONDATAA data = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    return Shell_NotifyIconA(NIM_ADD, &data) != FALSE;
}

void TrayIcon::HandleCallback(LPARAM mouseMessage)
{
    if (mouseMessage == WM_LBUTTONDBLCLK)
        Restore();
    else if (mouseMessage == WM_RBUTTONUP)
        PopupMenu();
}

// The menu at the cursor; the window must be in the foreground for the menu
// to close when the user clicks elsewhere.
void TrayIcon::PopupMenu()
{
    POINT at{};
    GetCursorPos(&at);
    SetForegroundWindow(window);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
    PostMessageA(window, WM_NULL, 0, 0);
}

void TrayIcon::Minimize()
{
    ShowWindow(window, SW_HIDE);
    if (OnMinimize)
        OnMinimize();
}

void TrayIcon::Restore()
{
    // A minimized window needs SW_RESTORE to regain its size; a hidden one only needs showing.
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
    if (OnRestore)
        OnRestore();
}
