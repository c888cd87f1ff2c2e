// The walk through the tray's windows that `make screenshots` records: with
// the agent and "nimbpanel /show" running, it adds two subdomains through
// the tray's own dialog, waits until the agent has registered them, and asks
// for a picture of each window. A request is a line on the standard output,
// "shot NAME LEFT TOP RIGHT BOTTOM" in screen pixels; the script that reads
// it writes NAME.png into the folder given, which the tour waits for.
// "pointer X Y" asks it to move the X pointer there: Wine warps the pointer
// only with a grab that its virtual desktop does not get.
//
//     tray_tour OUTPUT_FOLDER

#include "AdminTestClient.h"
#include "AgentTestWorld.h"
#include "TrayResources.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string folder;

bool fail(const char* what)
{
    std::printf("failed %s\n", what);
    std::fflush(stdout);
    return false;
}

HWND waitForVisible(const char* windowClass, const char* caption)
{
    HWND found = nullptr;
    eventually([&] {
        found = FindWindowA(windowClass, caption);
        return found && IsWindowVisible(found);
    });
    return found && IsWindowVisible(found) ? found : nullptr;
}

bool shoot(const char* name, RECT area)
{
    Sleep(500);  // the last paint reaches the screen
    std::string picture = folder + "/" + name + ".png";
    DeleteFileA(picture.c_str());
    std::printf("shot %s %ld %ld %ld %ld\n", name, area.left, area.top, area.right, area.bottom);
    std::fflush(stdout);
    return eventually([&] { return GetFileAttributesA(picture.c_str()) != INVALID_FILE_ATTRIBUTES; }, 20000) ||
           fail(name);
}

bool shootWindow(const char* name, HWND window)
{
    RECT area{};
    GetWindowRect(window, &area);
    return shoot(name, area);
}

// Under Wine's virtual desktop a window that lies wholly over another one
// may stay black on the X screen: the dialog is moved up to stand out.
void standOut(HWND dialog)
{
    RECT area{};
    GetWindowRect(dialog, &area);
    SetWindowPos(dialog, nullptr, area.left, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void type(HWND dialog, int id, const char* text)
{
    SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

void click(HWND form, int id)
{
    PostMessageA(GetDlgItem(form, id), BM_CLICK, 0, 0);
}

bool showOptions(HWND dialog)
{
    click(dialog, IDC_SUB_OPCOES);
    return eventually([&] { return IsWindowEnabled(GetDlgItem(dialog, IDC_SUB_FECHAR_OPCOES)) != FALSE; }) &&
           shootWindow("subdomain-dialog-options", dialog);
}

// Adds a subdomain through "Incluir"; the first one is shown with the
// options panel closed and open.
bool addSubdomain(HWND main, const char* name, const char* password, bool shots)
{
    click(main, IDC_MAIN_INCLUIR);
    HWND dialog = waitForVisible("#32770", "Dados do 'novo subdomínio'");
    if (!dialog)
        return fail("the subdomain dialog");
    type(dialog, IDC_SUB_NOME, name);
    type(dialog, IDC_SUB_SENHA, password);
    standOut(dialog);
    if (shots && (!shootWindow("subdomain-dialog", dialog) || !showOptions(dialog)))
        return false;
    click(dialog, IDOK);
    return eventually([&] { return !IsWindow(dialog); }) || fail("OK");
}

// The agent's listing shows an update for every subdomain.
bool allRegistered(AdminTestClient& client)
{
    std::vector<std::string> lines = client.requestList("LIST_DOMAINS");
    int registered = 0;
    for (const std::string& line : lines)
        registered += line.find("STATUS=Atualizado ") != std::string::npos;
    return registered == 2;
}

bool movePointer(long x, long y)
{
    std::printf("pointer %ld %ld\n", x, y);
    std::fflush(stdout);
    POINT at{};
    return eventually([&] { return GetCursorPos(&at) && at.x == x && at.y == y; }) || fail("the pointer");
}

bool trayMenu(HWND main)
{
    if (!movePointer(1000, 757))  // over the notification area
        return false;
    PostMessageA(main, WM_APP_TRAY, 0, WM_RBUTTONUP);
    HWND menu = waitForVisible("#32768", nullptr);
    if (!menu)
        return fail("the tray menu");
    RECT area{};
    GetWindowRect(menu, &area);
    area.left -= 24;
    area.top -= 24;
    area.right = GetSystemMetrics(SM_CXSCREEN);
    area.bottom = GetSystemMetrics(SM_CYSCREEN);
    bool shot = shoot("tray-menu", area);
    PostMessageA(main, WM_KEYDOWN, VK_ESCAPE, 1);
    return shot;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    folder = std::string("Z:") + argv[1];
    HWND main = waitForVisible("TDdnsAdminForm", "Tarvo - Cliente de DDNS");
    if (!main)
        return fail("the main window"), 1;
    if (!addSubdomain(main, "casa.example.test", "senha_da_casa", true) ||
        !addSubdomain(main, "loja.example.test", "senha_da_loja", false))
        return 1;
    AdminTestClient client;
    DWORD port = 0, size = sizeof port;
    RegGetValueA(HKEY_LOCAL_MACHINE, agentSubkey, "AdminPort", RRF_RT_REG_DWORD, nullptr, &port, &size);
    if (!client.open(static_cast<int>(port)) || !eventually([&] { return allRegistered(client); }, 60000))
        return fail("the registrations"), 1;
    // Restored from the tray, the window polls every second.
    PostMessageA(main, WM_APP_TRAY, 0, WM_LBUTTONDBLCLK);
    Sleep(2500);
    if (!shootWindow("main", main))
        return 1;
    SendMessageA(main, WM_COMMAND, IDM_EXIBIR_MENSAGENS, 0);
    HWND log = waitForVisible("#32770", "Menagens da VPN");
    if (!log)
        return fail("the log window"), 1;
    Sleep(2500);
    if (!shootWindow("log-window", log) || !trayMenu(main))
        return 1;
    RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return shoot("desktop", screen) ? 0 : 1;
}
