#pragma once
// The program's icon in the notification area: its hint, its menu on the
// right button, Restore on a double click, and the two moves of the main
// window: Minimize hides it to the tray, Restore shows it again.

#include <windows.h>
#include <shellapi.h>

#include <functional>

class TrayIcon {
public:
    // The icon belongs to the window; its messages come as `callbackMessage`.
    TrayIcon(HWND window, UINT callbackMessage, HICON icon, const char* hint, HMENU menu);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Adds the icon again, after the taskbar was made anew.
    bool Show();
    // The callback message's lParam: the mouse message over the icon.
    void HandleCallback(LPARAM mouseMessage);
    void Minimize();
    void Restore();

    std::function<void()> OnMinimize;
    std::function<void()> OnRestore;

private:
    NOTIFYICONDATAA Data(UINT flags) const;
    void PopupMenu();

    HWND window;
    UINT callbackMessage;
    HICON icon;
    const char* hint;
    HMENU menu;
};
