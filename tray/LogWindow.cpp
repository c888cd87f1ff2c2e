/*
 * Runs the log dialog, owned by the main window. It has a two-button play/pause tool bar on the
 * left and an owner-drawn list box over the rest. The main form's timer reads `paused` through
 * Paused() and, while the window is shown and not paused, passes new agent lines to AppendLines;
 * the list keeps at most maxLines of them. Shown, the window moves below its owner; closed, it
 * only hides.
 */
#include "LogWindow.h"

#include "Toolkit.h"
#include "TrayResources.h"

namespace {

INT_PTR CALLBACK logProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The list asks for its item height before WM_INITDIALOG.
    if (message == WM_MEASUREITEM) {
        // The height is a static constant, so no window object is needed to answer.
        reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = TLogWindow::itemHeight;
        return TRUE;
    }
    return formProc<TLogWindow, TRUE>(window, message, wParam, lParam);
}

} // namespace

void TLogWindow::Create(HWND mainWindow)
{
    // `mainWindow` becomes the owner, and `this` travels as the creation parameter.
    CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_LOG), mainWindow, logProc,
                       reinterpret_cast<LPARAM>(this));
}

TLogWindow::~TLogWindow()
{
    // The main window takes its owned windows with it.
    if (IsWindow(window))
        DestroyWindow(window);
}

void TLogWindow::Init()
{
    listBox = GetDlgItem(window, IDC_LOG_LIST);
    listFont = makeFont("Courier New", 11, true, ANSI_CHARSET);
    SendMessageA(listBox, WM_SETFONT, reinterpret_cast<WPARAM>(listFont.get()), FALSE);
    MakeToolBar();
    // This sets the outer size to 531 × 109 and leaves the position and Z order as they are.
    SetWindowPos(window, nullptr, 0, 0, 531, 109, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Owned by the main window, yet with a taskbar button of its own; set
    // before it is first shown, or the taskbar does not see it.
    SetWindowLongPtrA(window, GWL_EXSTYLE, GetWindowLongPtrA(window, GWL_EXSTYLE) | WS_EX_APPWINDOW);
    Layout();
}

// Play above pause, each on its own row; play is off until a pause.
void TLogWindow::MakeToolBar()
{
    // CCS_NORESIZE and CCS_NOPARENTALIGN keep the tool bar at the place and size Layout gives it,
    // instead of stretching it across the top.
    toolBar = CreateWindowExA(0, TOOLBARCLASSNAMEA, "",
                              WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_WRAPABLE | CCS_NORESIZE |
                                  CCS_NODIVIDER | CCS_NOPARENTALIGN,
                              0, 0, toolBarWidth, 0, window, reinterpret_cast<HMENU>(IDC_LOG_TOOLBAR),
                              GetModuleHandleA(nullptr), nullptr);
    // ImageList_Add cuts the strip into 16-pixel-wide images: image 0 is play and image 1 is
    // pause, matching the buttons' iBitmap values.
    pictures.reset(ImageList_Create(16, 16, ILC_COLOR32, 2, 0));
    BitmapHandle strip = loadBitmap(IDB_LOGBUTTONS);
    ImageList_Add(pictures.get(), strip.get(), nullptr);
    // The structure size must be sent before any buttons are added.
    SendMessageA(toolBar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageA(toolBar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(pictures.get()));
    TBBUTTON buttons[] = {
        {0, IDC_LOG_PLAY, TBSTATE_WRAP, BTNS_BUTTON, {}, 0, 0},
        {1, IDC_LOG_PAUSE, TBSTATE_ENABLED | TBSTATE_WRAP, BTNS_BUTTON, {}, 0, 0},
    };
    SendMessageA(toolBar, TB_ADDBUTTONSA, 2, reinterpret_cast<LPARAM>(buttons));
}

// The tool bar on the left, the list over the rest of the client area.
void TLogWindow::Layout()
{
    SIZE client = clientSize(window);
    MoveWindow(toolBar, 0, 0, toolBarWidth, client.cy, TRUE);
    // The list takes the client width minus the tool bar, e.g. 515 - toolBarWidth, and the full
    // height.
    MoveWindow(listBox, toolBarWidth, 0, client.cx - toolBarWidth, client.cy, TRUE);
}

void TLogWindow::AppendLines(const std::vector<std::string>& lines)
{
    SendMessageA(listBox, WM_SETREDRAW, FALSE, 0);
    for (const std::string& line : lines)
        SendMessageA(listBox, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    LRESULT count = SendMessageA(listBox, LB_GETCOUNT, 0, 0);
    // The oldest lines are dropped from the top: with maxLines of 100 and 105 lines, index 0 is
    // deleted five times.
    for (; count > maxLines; --count)
        SendMessageA(listBox, LB_DELETESTRING, 0, 0);
    // Scrolls so that the newest line is the top index.
    SendMessageA(listBox, LB_SETTOPINDEX, count - 1, 0);
    SendMessageA(listBox, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(listBox, nullptr, TRUE);
}

void TLogWindow::PauseButClick()
{
    SendMessageA(toolBar, TB_ENABLEBUTTON, IDC_LOG_PLAY, TRUE);
    SendMessageA(toolBar, TB_ENABLEBUTTON, IDC_LOG_PAUSE, FALSE);
    // While `paused` is set, the main form's timer fetches no log lines.
    paused = true;
}

void TLogWindow::PlayButClick()
{
    SendMessageA(toolBar, TB_ENABLEBUTTON, IDC_LOG_PLAY, FALSE);
    SendMessageA(toolBar, TB_ENABLEBUTTON, IDC_LOG_PAUSE, TRUE);
    paused = false;
}

void TLogWindow::ListBoxDrawItem(const DRAWITEMSTRUCT& item)
{
    // An itemID of -1 comes for an empty list that only draws its focus.
    if (item.itemID == static_cast<UINT>(-1))
        return;
    bool selected = (item.itemState & ODS_SELECTED) != 0;
    FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_INFOBK));
    char text[1024];
    LRESULT length = SendMessageA(listBox, LB_GETTEXTLEN, item.itemID, 0);
    // A line of 1024 characters or more gets only its background.
    if (length < 0 || length >= static_cast<LRESULT>(sizeof text))
        return;
    SendMessageA(listBox, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(text));
    // The guard puts the DC's previous font back when drawing ends.
    SelectedObject font(item.hDC, listFont.get());
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, selected ? RGB(255, 255, 255) : RGB(0, 0, 255));
    TextOutA(item.hDC, item.rcItem.left + 2, item.rcItem.top, text, static_cast<int>(length));
}

void TLogWindow::ListBoxDblClick()
{
    LRESULT selected = SendMessageA(listBox, LB_GETCURSEL, 0, 0);
    if (selected == LB_ERR)
        return;
    std::string line(static_cast<size_t>(SendMessageA(listBox, LB_GETTEXTLEN, selected, 0)), '\0');
    SendMessageA(listBox, LB_GETTEXT, selected, reinterpret_cast<LPARAM>(line.data()));
    showMessageBox(window, line.c_str(), "[Informação] - Mensagem do Log", MB_OK | MB_ICONINFORMATION);
}

// Below the main window.
void TLogWindow::FormShow()
{
    HWND main = GetWindow(window, GW_OWNER);
    if (main) {
        RECT mainPlace{}, place{};
        GetWindowRect(main, &mainPlace);
        GetWindowRect(window, &place);
        // The window keeps its own x position and moves its top to the main window's bottom edge.
        SetWindowPos(window, nullptr, place.left, mainPlace.bottom, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

INT_PTR TLogWindow::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SHOWWINDOW:
        // Hiding or minimising the main window leaves this one on screen.
        if (!wParam && lParam == SW_PARENTCLOSING)
            return TRUE;
        if (wParam)
            FormShow();
        return FALSE;
    case WM_CLOSE:
        // Closing only hides the window, so its lines and the pause state stay for the next time
        // it is shown.
        ShowWindow(window, SW_HIDE);
        return TRUE;
    case WM_SIZE:
        Layout();
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_LOG_PLAY:
            PlayButClick();
            return TRUE;
        case IDC_LOG_PAUSE:
            PauseButClick();
            return TRUE;
        case IDC_LOG_LIST:
            if (HIWORD(wParam) == LBN_DBLCLK)
                ListBoxDblClick();
            return TRUE;
        }
        return FALSE;
    case WM_DRAWITEM:
        ListBoxDrawItem(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_CTLCOLORLISTBOX:
        // A system colour brush belongs to the system and is never deleted.
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_INFOBK));
    }
    return FALSE;
}
