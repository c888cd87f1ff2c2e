#pragma once
// The tray's main window: the agent's subdomains in a list, the buttons that
// add, change and delete them, the tray icon with its menu, and the timer
// that polls the agent. Closing it hides it to the tray; only "Fechar este
// programa", "/close", a later instance or the end of the session end it.

#include "SvcConnector.h"
#include "TrayIcon.h"
#include "win/Gdi.h"

#include <windows.h>

#include <memory>
#include <string>

class TLogWindow;
class TSubdomainForm;

// The one connection of the program to the agent.
extern ServiceConnector serviceConnector;

class TDdnsAdminForm {
public:
    static constexpr char windowClass[] = "TDdnsAdminForm";
    static constexpr char runTitle[] = "Tarvo - Cliente de DDNS";
    static constexpr UINT startPeriod = 5000;
    static constexpr UINT minimizedPeriod = 120000;
    static constexpr UINT restoredPeriod = 1000;

    // Registers the window class of the form, once per process.
    static bool Register();

    // Makes the window from its template, hidden, with the tray icon.
    TDdnsAdminForm(TSubdomainForm& subdomainForm, TLogWindow& logWindow);
    ~TDdnsAdminForm();
    TDdnsAdminForm(const TDdnsAdminForm&) = delete;
    TDdnsAdminForm& operator=(const TDdnsAdminForm&) = delete;

    HWND window = nullptr;
    HWND listView = nullptr;
    bool closing = false;
    UINT timerPeriod = 0;       // 0 while the timer is stopped
    std::string firstArgument;  // of the command line; empty when none

    // Handlers, as the window procedure calls them.
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void Init();
    void StartUp();
    void RefreshList();
    void IncluirButClick();
    void ListViewDblClick();
    void ExcluirMenuClick();
    void Timer1Timer();
    void ListViewChange();
    void Menu11Click();
    void FormCloseQuery();
    void DesativarVPN1Click();
    void DesativarVPN2Click();
    void TrayIcon1Restore();
    void TrayIcon1Minimize();
    void FecharButClick();
    void MaisButClick();
    void CriarSubdominioButClick();

    TrayIcon& Tray() { return *trayIcon; }
    DomainInfo* ItemData(int item) const;
    int SelectedItem() const;

private:
    void MakeColumns();
    void SetTimerPeriod(UINT period);
    void StopTimer();
    void ClearItemData();
    void UpdateItem(std::unique_ptr<DomainInfo> record);
    void DeleteStaleItems();
    void EditDomain(DomainInfo& record, const char* failureCaption);
    void CloseInstanceBefore();
    void EndProgram();
    bool Notify(const NMHDR& header);
    INT_PTR Command(int id);

    TSubdomainForm& subdomainForm;
    TLogWindow& logWindow;
    MenuHandle popupMenu1;  // "Mais"
    MenuHandle popupMenu2;  // the tray icon's
    IconHandle icon;
    IconHandle smallIcon;
    FontHandle titleFont;
    std::unique_ptr<TrayIcon> trayIcon;
    UINT taskbarCreated = 0;
    bool timerBusy = false;  // a tick inside a request keeps the next one out
};

// Makes the program's folder the current directory and, when the path starts
// with a drive letter, the current drive: -1 when the folder cannot be made
// current, else 0.
int ChangeToProgramFolder(const char* folder);
