/*
 * Runs the tray's main dialog. The constructor builds the dialog from its template; Init then sets
 * up the list view, fonts, icons, menus, tray icon and poll timer. StartUp comes later, on
 * WM_APP_STARTUP: it ends any earlier instance, makes the program's folder current, acts on
 * "/show" or "/close" and loads the list. Each list item owns a heap DomainInfo through its
 * lParam. RefreshList clears those pointers, refills them from the agent's listing and deletes the
 * items left empty; LVN_DELETEITEM frees what an item still holds. Dispatch sends window messages
 * and commands to the handlers.
 */
#include "DdnsAdminMain.h"

#include "LogWindow.h"
#include "SubdomainForm.h"
#include "Toolkit.h"
#include "TrayResources.h"
#include "win/ScopeGuard.h"

#include <commctrl.h>
#include <direct.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <strings.h>

// Shared by the list refresh, the edit and delete handlers and the log read on each tick; a reply
// left half read on it would be taken as the next request's reply.
ServiceConnector serviceConnector;

namespace {

const GraphicControl graphics[] = {
    {IDC_MAIN_SHAPE1, GraphicKind::frame, 0},
    {IDC_MAIN_IMAGE3, GraphicKind::picture, IDB_PRODUCT},
};

struct Column {
    const char* caption;
    int width;
};
// The column order matches the sub-item indexes used below: 0 name, 1 IPv4, 2 IPv6, 3 status.
const Column columns[] = {{"Subdomínio", 130}, {"IP", 95}, {"IPv6", 120}, {"Status", 170}};

// The item index goes in wParam and the column in iSubItem; the list view keeps its own copy of
// the text.
void setItemText(HWND list, int item, int column, const std::string& text)
{
    LVITEMA change{};
    change.iSubItem = column;
    change.pszText = const_cast<char*>(text.c_str());
    SendMessageA(list, LVM_SETITEMTEXTA, item, reinterpret_cast<LPARAM>(&change));
}

// The item takes ownership of `record`. A null pointer marks an item that the current listing has
// not reached yet.
void setItemData(HWND list, int item, DomainInfo* record)
{
    LVITEMA change{};
    change.mask = LVIF_PARAM;
    change.iItem = item;
    change.lParam = reinterpret_cast<LPARAM>(record);
    SendMessageA(list, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&change));
}

// LoadImage with an explicit size picks the icon image in the resource that best fits it, e.g. 16
// for the small icon and 32 for the big one.
IconHandle loadIcon(int size)
{
    return IconHandle(static_cast<HICON>(
        LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_NIMBPANEL), IMAGE_ICON, size, size, 0)));
}

void showError(HWND owner, const char* caption)
{
    showMessageBox(owner, serviceConnector.LastError().c_str(), caption, MB_OK | MB_ICONERROR);
}

} // namespace

// DefDlgProcA together with DLGWINDOWEXTRA is what a window class needs so that dialogs can be
// made from it.
bool TDdnsAdminForm::Register()
{
    WNDCLASSEXA form{};
    form.cbSize = sizeof form;
    form.style = CS_DBLCLKS;
    form.lpfnWndProc = DefDlgProcA;
    form.cbWndExtra = DLGWINDOWEXTRA;
    form.hInstance = GetModuleHandleA(nullptr);
    form.hIcon = LoadIconA(form.hInstance, MAKEINTRESOURCEA(IDI_NIMBPANEL));
    form.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    form.lpszClassName = windowClass;
    // A class that already exists still counts as success, so a second call returns true.
    return RegisterClassExA(&form) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

TDdnsAdminForm::TDdnsAdminForm(TSubdomainForm& subdomainForm, TLogWindow& logWindow)
    : subdomainForm(subdomainForm), logWindow(logWindow)
{
    // `this` travels as the creation parameter; the dialog has no owner.
    CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr, formProc<TDdnsAdminForm>,
                       reinterpret_cast<LPARAM>(this));
}

TDdnsAdminForm::~TDdnsAdminForm()
{
    // The tray icon goes first, while the window it was made with still exists.
    trayIcon.reset();
    if (window)
        DestroyWindow(window);
}

void TDdnsAdminForm::Init()
{
    listView = GetDlgItem(window, IDC_MAIN_LISTVIEW);
    SendMessageA(listView, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    MakeColumns();
    titleFont = makeFont("MS Sans Serif", 16, true);
    SendDlgItemMessageA(window, IDC_MAIN_LABEL1, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont.get()), FALSE);
    icon = loadIcon(32);
    smallIcon = loadIcon(16);
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon.get()));
    SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon.get()));
    popupMenu1.reset(LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAIN_MENU)));
    popupMenu2.reset(LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_TRAY_MENU)));
    // Restaurar becomes the default (bold) entry of the tray menu.
    SetMenuDefaultItem(GetSubMenu(popupMenu2.get(), 0), IDM_RESTAURAR, FALSE);
    trayIcon = std::make_unique<TrayIcon>(window, WM_APP_TRAY, smallIcon.get(), "Gerenciador de subdomínios DDNS",
                                          GetSubMenu(popupMenu2.get(), 0));
    trayIcon->OnRestore = [this] { TrayIcon1Restore(); };
    trayIcon->OnMinimize = [this] { TrayIcon1Minimize(); };
    // Explorer broadcasts this message when the taskbar is rebuilt; Dispatch then shows the tray
    // icon again.
    taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    SetTimerPeriod(startPeriod);
    // With an empty list and nothing selected, this greys out Alterar and Excluir from the start.
    ListViewChange();
}

void TDdnsAdminForm::MakeColumns()
{
    for (int i = 0; i < static_cast<int>(std::size(columns)); ++i) {
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = const_cast<char*>(columns[i].caption);
        column.cx = columns[i].width;
        SendMessageA(listView, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&column));
    }
}

void TDdnsAdminForm::SetTimerPeriod(UINT period)
{
    // SetTimer with the ID already in use replaces that timer, so only the period changes.
    SetTimer(window, IDT_POLL, period, nullptr);
    timerPeriod = period;
}

void TDdnsAdminForm::StopTimer()
{
    KillTimer(window, IDT_POLL);
    timerPeriod = 0;
}

// Run once, at the first idle moment of the message loop.
void TDdnsAdminForm::StartUp()
{
    // This runs before the title is set: once this window carries runTitle, FindWindowA could
    // return it instead of the earlier instance.
    CloseInstanceBefore();
    SetWindowTextA(window, runTitle);
    char path[MAX_PATH + 1] = "";
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // GetModuleFileNameA cuts a long path at MAX_PATH, so the terminator is placed here. For
    // "C:\app\nimbpanel.exe" the cut at the last backslash leaves "C:\app".
    path[length < MAX_PATH ? length : MAX_PATH] = '\0';
    if (char* slash = std::strrchr(path, '\\')) {
        *slash = '\0';
        ChangeToProgramFolder(path);
    }
    // "/close" ends the program as its menu's "Fechar este programa" does.
    if (strcasecmp(firstArgument.c_str(), "/show") == 0)
        ShowWindow(window, SW_SHOW);
    else if (strcasecmp(firstArgument.c_str(), "/close") == 0)
        DesativarVPN2Click();
    // Also after "/close": PostQuitMessage only queues the end, so the list is still loaded once.
    RefreshList();
}

// An earlier instance is told that the session ends, so that its close
// request ends it; it has 21 times 200 ms to go.
void TDdnsAdminForm::CloseInstanceBefore()
{
    HWND earlier = FindWindowA(windowClass, runTitle);
    if (!earlier)
        return;
    // The earlier instance sets `closing` on WM_QUERYENDSESSION, so the WM_CLOSE that follows ends
    // it instead of hiding it to the tray.
    SendMessageA(earlier, WM_QUERYENDSESSION, 0, 0);
    SendMessageA(earlier, WM_CLOSE, 0, 0);
    // This waits at most 21 × 200 ms = 4.2 s and stops as soon as the window is gone.
    for (int i = 0; i < 21; ++i) {
        Sleep(200);
        if (!FindWindowA(windowClass, runTitle))
            break;
    }
}

DomainInfo* TDdnsAdminForm::ItemData(int item) const
{
    LVITEMA request{};
    request.mask = LVIF_PARAM;
    request.iItem = item;
    // This is null both when the index is out of range and when the item's record has been
    // cleared.
    if (!SendMessageA(listView, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&request)))
        return nullptr;
    return reinterpret_cast<DomainInfo*>(request.lParam);
}

int TDdnsAdminForm::SelectedItem() const
{
    // Starting from -1 searches from the first item; the result is -1 when nothing is selected.
    return static_cast<int>(SendMessageA(listView, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// Items keep their place and selection; new subdomains come at the end. Not
// while the subdomain dialog is open: the list then shows what the user
// chose from, and its refresh comes when the dialog closes. A listing left
// in the middle (an exception) drops the connection, so that its rest is
// not read as the next reply; the list is drawn again in any case.
void TDdnsAdminForm::RefreshList()
{
    // When the listing cannot be started, the list stays as it is.
    if (subdomainForm.Visible() || !serviceConnector.ListDomains())
        return;
    SendMessageA(listView, WM_SETREDRAW, FALSE, 0);
    // The guard turns redrawing back on whatever way the method leaves, including an exception.
    ScopeGuard redraw([this] {
        SendMessageA(listView, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(listView, nullptr, TRUE);
    });
    ScopeGuard unread([] { serviceConnector.Close(); });
    // Every item starts the pass without a record; the ones the listing does not name stay null
    // for DeleteStaleItems.
    ClearItemData();
    std::unique_ptr<DomainInfo> record;
    while (serviceConnector.NextDomain(record))
        UpdateItem(std::move(record));
    // The listing was read to its end, so the connection can stay open.
    unread.dismiss();
    DeleteStaleItems();
    ListViewChange();
}

void TDdnsAdminForm::ClearItemData()
{
    for (int item = listItemCount(listView) - 1; item >= 0; --item) {
        delete ItemData(item);
        // The pointer is nulled after the delete, so the LVN_DELETEITEM sent for a later removal
        // deletes nothing twice.
        setItemData(listView, item, nullptr);
    }
}

void TDdnsAdminForm::UpdateItem(std::unique_ptr<DomainInfo> record)
{
    int count = listItemCount(listView);
    int item = 0;
    // Items are matched by the name in column 0, with a linear search.
    while (item < count && listItemText(listView, item, 0) != record->name)
        ++item;
    if (item == count) {
        LVITEMA added{};
        added.mask = LVIF_TEXT;
        added.iItem = count;
        added.pszText = const_cast<char*>(record->name.c_str());
        item = static_cast<int>(SendMessageA(listView, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&added)));
        // If the insert fails, the record is freed with `record` when the method returns.
        if (item < 0)
            return;
    }
    setItemText(listView, item, 1, record->ipv4Text);
    setItemText(listView, item, 2, record->ipv6Text);
    setItemText(listView, item, 3, record->statusText);
    setItemData(listView, item, record.release());
}

// Subdomains that the agent no longer lists, or all that a broken listing
// did not reach.
void TDdnsAdminForm::DeleteStaleItems()
{
    // The loop runs backwards, so a deletion does not shift the items still to be checked.
    for (int item = listItemCount(listView) - 1; item >= 0; --item)
        if (!ItemData(item))
            SendMessageA(listView, LVM_DELETEITEM, item, 0);
}

void TDdnsAdminForm::ListViewChange()
{
    bool selected = SelectedItem() >= 0;
    EnableWindow(GetDlgItem(window, IDC_MAIN_ALTERAR), selected);
    // Alterar and Excluir are enabled only while an item is selected.
    EnableMenuItem(GetSubMenu(popupMenu1.get(), 0), IDM_EXCLUIR, MF_BYCOMMAND | (selected ? MF_ENABLED : MF_GRAYED));
}

void TDdnsAdminForm::IncluirButClick()
{
    DomainInfo record;
    // A new subdomain starts active, with a valid IP and IPv4 on; IPv6 stays off.
    record.active = true;
    record.validIp = true;
    record.ipv4On = true;
    EditDomain(record, "Erro incluindo subdomínio");
}

// The dialog works on a copy: the item's own record goes with the next
// refresh, which the tray icon can ask for while the dialog is open.
void TDdnsAdminForm::ListViewDblClick()
{
    int item = SelectedItem();
    const DomainInfo* shown = item >= 0 ? ItemData(item) : nullptr;
    if (!shown)
        return;
    DomainInfo record = *shown;
    EditDomain(record, "Erro alterando subdomínio");
}

// The dialog on the record; what it accepts goes to the agent.
void TDdnsAdminForm::EditDomain(DomainInfo& record, const char* failureCaption)
{
    std::string password;
    // Only an accepted dialog (result 1) goes to the agent. A failed SetDomain shows the agent's
    // error and skips the refresh; a cancelled dialog still refreshes.
    if (subdomainForm.Execute(window, record, password) == 1 && !serviceConnector.SetDomain(record, password))
        return showError(window, failureCaption);
    RefreshList();
}

// The name is taken before the question: ticks refresh the list meanwhile.
void TDdnsAdminForm::ExcluirMenuClick()
{
    int item = SelectedItem();
    if (item < 0)
        return;
    std::string name = listItemText(listView, item, 0);
    if (showMessageBox(window, ("Excluir subdomínio '" + name + "' ?").c_str(), "Confirmação de exclusão",
                       MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    if (!serviceConnector.DelDomain(name))
        return showError(window, "Erro apagando subdomínio");
    RefreshList();
}

void TDdnsAdminForm::Timer1Timer()
{
    // `timerBusy` keeps a tick that arrives while a request of this one is still running from
    // starting another.
    if (timerBusy || subdomainForm.Visible())
        return;
    timerBusy = true;
    ScopeGuard idle([this] { timerBusy = false; });
    RefreshList();
    // The log is fetched only while its window is shown and not paused.
    if (logWindow.Shown() && !logWindow.Paused()) {
        std::vector<std::string> lines;
        if (serviceConnector.ReadLog(lines))
            logWindow.AppendLines(lines);
    }
}

void TDdnsAdminForm::Menu11Click()
{
    ShowWindow(logWindow.window, SW_SHOW);
}

void TDdnsAdminForm::FormCloseQuery()
{
    // A plain close, from the title bar or Fechar, hides the window to the tray unless `closing`
    // has been set.
    if (closing)
        EndProgram();
    else
        trayIcon->Minimize();
}

// The message loop ends; the windows go when the program leaves it.
void TDdnsAdminForm::EndProgram()
{
    ShowWindow(window, SW_HIDE);
    PostQuitMessage(0);
}

void TDdnsAdminForm::DesativarVPN1Click()
{
    trayIcon->Restore();
}

void TDdnsAdminForm::DesativarVPN2Click()
{
    // `closing` is set first so the WM_CLOSE reaches EndProgram; the timer is stopped so no tick
    // runs meanwhile.
    closing = true;
    StopTimer();
    SendMessageA(window, WM_CLOSE, 0, 0);
}

void TDdnsAdminForm::TrayIcon1Restore()
{
    if (!IsWindowVisible(window))
        ShowWindow(window, SW_SHOW);
    // The list is polled every 1000 ms while the window is restored and every 120000 ms while
    // minimised.
    SetTimerPeriod(restoredPeriod);
    RefreshList();
}

void TDdnsAdminForm::TrayIcon1Minimize()
{
    SetTimerPeriod(minimizedPeriod);
}

void TDdnsAdminForm::FecharButClick()
{
    SendMessageA(window, WM_CLOSE, 0, 0);
}

void TDdnsAdminForm::MaisButClick()
{
    RECT button{};
    GetWindowRect(GetDlgItem(window, IDC_MAIN_MAIS), &button);
    // GetWindowRect gives screen coordinates, which TrackPopupMenu expects: the menu opens at the
    // button's top-right corner.
    TrackPopupMenu(GetSubMenu(popupMenu1.get(), 0), TPM_LEFTALIGN, button.right, button.top, 0, window, nullptr);
}

void TDdnsAdminForm::CriarSubdominioButClick()
{
    // The name is relative, so it is found through the system's search for the program, which
    // includes the current directory that StartUp set.
    WinExec("wizard.exe /fromtray", SW_SHOWNORMAL);
}

bool TDdnsAdminForm::Notify(const NMHDR& header)
{
    if (header.idFrom != IDC_MAIN_LISTVIEW)
        return false;
    switch (header.code) {
    case NM_DBLCLK:
        ListViewDblClick();
        return true;
    case LVN_ITEMCHANGED:
        // Only state changes, such as selection, update the buttons.
        if (reinterpret_cast<const NMLISTVIEW&>(header).uChanged & LVIF_STATE)
            ListViewChange();
        return true;
    case LVN_DELETEITEM:
        // This frees the record of each item the list view deletes, including those removed by
        // DeleteStaleItems.
        delete reinterpret_cast<DomainInfo*>(reinterpret_cast<const NMLISTVIEW&>(header).lParam);
        return true;
    }
    return false;
}

INT_PTR TDdnsAdminForm::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_APP_STARTUP:
        StartUp();
        return TRUE;
    case WM_APP_TRAY:
        trayIcon->HandleCallback(lParam);
        return TRUE;
    case WM_TIMER:
        if (wParam == IDT_POLL)
            Timer1Timer();
        return TRUE;
    case WM_NOTIFY:
        Notify(*reinterpret_cast<NMHDR*>(lParam));
        // FALSE lets the dialog's default handling go on after the notification.
        return FALSE;
    case WM_CLOSE:
        FormCloseQuery();
        return TRUE;
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
        closing = true;
        // FALSE leaves the default answer to the dialog manager, which lets the session end;
        // setting `closing` makes the WM_CLOSE that follows end the program.
        return FALSE;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are used by the system, so they are masked before
        // comparing.
        if ((wParam & 0xFFF0) == SC_MINIMIZE)
            trayIcon->Minimize();
        else if ((wParam & 0xFFF0) == SC_RESTORE)
            trayIcon->Restore();
        else
            return FALSE;
        return TRUE;
    case WM_PAINT:
        paintGraphicControls(window, graphics, static_cast<int>(std::size(graphics)));
        return TRUE;
    case WM_CTLCOLORDLG:
        return reinterpret_cast<INT_PTR>(formBrush());
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkColor(dc, formColour);
        if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_MAIN_LABEL1)
            SetTextColor(dc, RGB(0x80, 0x80, 0x00));
        return reinterpret_cast<INT_PTR>(formBrush());
    }
    case WM_COMMAND:
        return Command(LOWORD(wParam));
    }
    // The check for 0 matters: RegisterWindowMessageA returns 0 on failure, and the field is 0
    // before Init.
    if (message == taskbarCreated && taskbarCreated != 0)
        trayIcon->Show();
    return FALSE;
}

INT_PTR TDdnsAdminForm::Command(int id)
{
    switch (id) {
    case IDC_MAIN_FECHAR:
        FecharButClick();
        break;
    case IDC_MAIN_CRIAR:
        CriarSubdominioButClick();
        break;
    case IDC_MAIN_INCLUIR:
        IncluirButClick();
        break;
    case IDC_MAIN_ALTERAR:
        ListViewDblClick();
        break;
    case IDC_MAIN_MAIS:
        MaisButClick();
        break;
    case IDM_EXCLUIR:
        ExcluirMenuClick();
        break;
    case IDM_EXIBIR_MENSAGENS:
        Menu11Click();
        break;
    case IDM_RESTAURAR:
        DesativarVPN1Click();
        break;
    case IDM_FECHAR_PROGRAMA:
        DesativarVPN2Click();
        break;
    default:
        // FALSE hands unknown commands to the default handling.
        return FALSE;
    }
    return TRUE;
}

int ChangeToProgramFolder(const char* folder)
{
    // _chdir does not change the current drive, so _chdrive follows it for paths that start with a
    // drive letter.
    if (_chdir(folder) != 0)
        return -1;
    if (std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':')
        _chdrive(std::tolower(static_cast<unsigned char>(folder[0])) - 'a' + 1);
    return 0;
}
