#pragma once
// The window that follows the agent's log: the newest 200 lines in an
// owner-drawn list, a tool bar with play and pause, a taskbar button of its
// own. It stays on screen when the main window hides to the tray.

#include "win/Gdi.h"
#include "win/UniqueHandle.h"

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

namespace handle_detail {
inline void destroyImageList(HIMAGELIST list) { ImageList_Destroy(list); }
}  // namespace handle_detail
using ImageListHandle =
    UniqueHandle<HandleTraits<HIMAGELIST, nullHandle<HIMAGELIST>, handle_detail::destroyImageList>>;

class TLogWindow {
public:
    static constexpr int maxLines = 200;
    static constexpr int itemHeight = 13;
    static constexpr int toolBarWidth = 25;

    // Makes the window, hidden, owned by the main window.
    void Create(HWND mainWindow);
    ~TLogWindow();

    void AppendLines(const std::vector<std::string>& lines);
    bool Shown() const { return IsWindowVisible(window) != FALSE; }
    bool Paused() const { return paused; }

    HWND window = nullptr;
    HWND listBox = nullptr;
    HWND toolBar = nullptr;

    // Handlers, as the dialog procedure calls them.
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void Init();
    void PauseButClick();
    void PlayButClick();
    void ListBoxDrawItem(const DRAWITEMSTRUCT& item);
    void ListBoxDblClick();
    void FormShow();

private:
    void MakeToolBar();
    void Layout();

    bool paused = false;
    FontHandle listFont;
    ImageListHandle pictures;
};
