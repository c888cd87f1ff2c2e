// The main window against the real console agent (nimbagent.exe in the same
// private prefix): the list shows what the agent has, and adds, changes and
// deletes made through the dialog and the menus reach the agent's registry.
// Subdomains here stay inactive, so no engine sends anything; the timer is
// stopped and the test sends the ticks.

#include "AdminTestClient.h"
#include "AgentTestWorld.h"
#include "DdnsAdminMain.h"
#include "FailingAllocation.h"
#include "GuiHarness.h"
#include "LogWindow.h"
#include "ScriptedAgent.h"
#include "SubdomainForm.h"
#include "Toolkit.h"
#include "TrayResources.h"
#include "admin/PasswordScrambler.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <shellapi.h>

#include <stdexcept>
#include <utility>

namespace {

// What one request may take before its outcome shows, when the agent leaves
// it unanswered: the greeting's wait when it must connect, then the reply's.
constexpr int requestWaitMs = 2 * ServiceConnector::defaultReplyTimeoutMs;

// The forms as WinMain makes them, the poll timer stopped: the tests send
// the ticks.
class MainWindowForms : public testing::Test {
protected:
    void SetUp() override
    {
        clearAgentKey();
        serviceConnector.Close();
        clearQuitRequest();
        form = std::make_unique<TDdnsAdminForm>(subdomainForm, logWindow);
        ASSERT_NE(form->window, nullptr);
        logWindow.Create(form->window);
        EXPECT_EQ(form->timerPeriod, 5000u);
        KillTimer(form->window, IDT_POLL);
    }
    void TearDown() override
    {
        form.reset();
        serviceConnector.Close();
        clearAgentKey();
    }

    // The first column of the list, top to bottom.
    std::vector<std::string> names()
    {
        std::vector<std::string> shown;
        for (int i = 0; i < itemCount(form->listView); ++i)
            shown.push_back(itemText(form->listView, i, 0));
        return shown;
    }
    void tick() { SendMessageA(form->window, WM_TIMER, IDT_POLL, 0); }
    bool enabled(int id) { return IsWindowEnabled(GetDlgItem(form->window, id)) != FALSE; }
    HWND dialog(const std::string& caption) { return waitForWindow("#32770", caption.c_str()); }
    static void type(HWND dialog, int id, const char* text)
    {
        SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    }
    // "Excluir subdomínio" on the selected item, the question answered Yes.
    void deleteSelected()
    {
        boxes.answerNext(IDYES);
        SendMessageA(form->window, WM_COMMAND, IDM_EXCLUIR, 0);
    }

    // The first item changed with the dialog's OK and then deleted, both
    // failing: each failure's box under its caption, and no refresh.
    void expectChangeAndDeletionToFail(const std::string& name, const char* changeError, const char* deleteError)
    {
        selectItem(form->listView, 0);
        ASSERT_TRUE(actAsPerson([&] {
            click(form->window, IDC_MAIN_ALTERAR);
            HWND editing = dialog("Dados de '" + name + "'");
            ASSERT_NE(editing, nullptr);
            click(editing, IDOK);
            ASSERT_TRUE(boxes.waitForCalls(1, requestWaitMs));
        }));
        deleteSelected();
        std::vector<BoxCall> calls = boxes.calls();
        ASSERT_EQ(calls.size(), 3u) << "the change's error, the question, the deletion's error";
        EXPECT_EQ(calls[0].text, changeError);
        EXPECT_EQ(calls[0].caption, "Erro alterando subdomínio");
        EXPECT_EQ(calls[2].text, deleteError);
        EXPECT_EQ(calls[2].caption, "Erro apagando subdomínio");
        for (const BoxCall& call : {calls[0], calls[2]})
            EXPECT_EQ(call.type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(names(), std::vector<std::string>{name});
    }

    TSubdomainForm subdomainForm;
    TLogWindow logWindow;
    std::unique_ptr<TDdnsAdminForm> form;
    MessageBoxRecorder boxes;
};

class MainWindow : public MainWindowForms {
protected:
    void SetUp() override
    {
        MainWindowForms::SetUp();
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(client.open(agent.port()));
    }
    void TearDown() override
    {
        form.reset();
        agent.kill();
        MainWindowForms::TearDown();
    }

    void addStopped(const std::string& name)
    {
        ASSERT_EQ(client.request("SET_DOMAIN " + name + " STOPPED ANY_IP IPV6_OFF senha"), "+OK Domain set/updated");
    }
    // Adds an inactive subdomain through "Incluir" and the dialog.
    void addThroughTheDialog(const char* name, const char* password)
    {
        click(form->window, IDC_MAIN_INCLUIR);
        HWND adding = dialog("Dados do 'novo subdomínio'");
        ASSERT_NE(adding, nullptr);
        type(adding, IDC_SUB_NOME, name);
        type(adding, IDC_SUB_SENHA, password);
        click(adding, IDC_SUB_ATIVO);
        click(adding, IDC_SUB_IPV6);
        click(adding, IDOK);
        ASSERT_TRUE(waitUntil([&] { return !IsWindow(adding); }));
    }

    AgentProcess agent;
    AdminTestClient client;
};

TEST_F(MainWindow, ShowsWhatTheAgentHas)
{
    addStopped("casa.example.test");
    addStopped("loja.example.test");
    form->StartUp();
    EXPECT_EQ(textOf(form->window), "Tarvo - Cliente de DDNS");
    char windowClass[64] = "";
    GetClassNameA(form->window, windowClass, sizeof windowClass);
    EXPECT_STREQ(windowClass, "TDdnsAdminForm");
    EXPECT_FALSE(IsWindowVisible(form->window)) << "hidden in the tray without /show";
    ASSERT_EQ(names(), (std::vector<std::string>{"casa.example.test", "loja.example.test"}));
    EXPECT_EQ(itemText(form->listView, 1, 1), "0.0.0.0");
    EXPECT_EQ(itemText(form->listView, 1, 2), "::");
    EXPECT_EQ(itemText(form->listView, 1, 3), "Parado");
    EXPECT_EQ(form->ItemData(1)->name, "loja.example.test");
    EXPECT_FALSE(enabled(IDC_MAIN_ALTERAR)) << "nothing selected";
    selectItem(form->listView, 1);
    EXPECT_TRUE(enabled(IDC_MAIN_ALTERAR));

    EXPECT_EQ(clientSize(form->window).cx, 558);
    EXPECT_EQ(clientSize(form->window).cy, 293);
    RECT list = controlRect(form->window, IDC_MAIN_LISTVIEW);
    EXPECT_EQ(list.left, 18);
    EXPECT_EQ(list.top, 98);
    EXPECT_EQ(list.right - list.left, 519);
    EXPECT_EQ(list.bottom - list.top, 156);
    const char* captions[] = {"Subdomínio", "IP", "IPv6", "Status"};
    const int widths[] = {130, 95, 120, 170};
    for (int i = 0; i < 4; ++i) {
        char text[64] = "";
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = text;
        column.cchTextMax = sizeof text;
        ASSERT_TRUE(SendMessageA(form->listView, LVM_GETCOLUMNA, i, reinterpret_cast<LPARAM>(&column)));
        EXPECT_STREQ(text, captions[i]);
        EXPECT_EQ(column.cx, widths[i]);
    }
    EXPECT_EQ(textOf(GetDlgItem(form->window, IDC_MAIN_LABEL1)), "Gerenciador de subdomínios");
    EXPECT_EQ(textOf(GetDlgItem(form->window, IDC_MAIN_CRIAR)), "Criar novo subdomínio");
    const int tabOrder[] = {IDC_MAIN_LISTVIEW, IDC_MAIN_FECHAR, IDC_MAIN_CRIAR, IDC_MAIN_INCLUIR,
                            IDC_MAIN_ALTERAR, IDC_MAIN_MAIS, IDC_MAIN_LISTVIEW};
    for (size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        EXPECT_EQ(GetNextDlgTabItem(form->window, GetDlgItem(form->window, tabOrder[i]), FALSE),
                  GetDlgItem(form->window, tabOrder[i + 1]));
}

TEST_F(MainWindow, AddsChangesAndDeletesThroughTheDialogAndTheMenu)
{
    form->StartUp();
    ASSERT_TRUE(actAsPerson([&] {
        addThroughTheDialog("nova.example.test", "s3nha com espa\xe7o");
        ASSERT_TRUE(waitUntil([&] { return itemCount(form->listView) == 1; }, requestWaitMs));
        EXPECT_EQ(regQueryValue("nova.example.test", "Active").data, "0x0");
        EXPECT_EQ(regQueryValue("nova.example.test", "EnableIPv6").data, "0x1");
        EXPECT_EQ(regQueryValue("nova.example.test", "RealIP").data, "0x1");
        std::string stored = regQueryValue("nova.example.test", "Password").data;
        EXPECT_STREQ(unscramblePassword(stored.c_str()).c_str(), "s3nha com espa\xe7o");

        // Changed without touching the password: the agent keeps it.
        selectItem(form->listView, 0);
        click(form->window, IDC_MAIN_ALTERAR);
        HWND editing = dialog("Dados de 'nova.example.test'");
        ASSERT_NE(editing, nullptr);
        click(editing, IDC_SUB_OPCOES);
        ASSERT_TRUE(waitUntil([&] { return IsWindowEnabled(GetDlgItem(editing, IDC_SUB_IPVALIDO)); }));
        click(editing, IDC_SUB_IPVALIDO);
        click(editing, IDOK);
        ASSERT_TRUE(
            waitUntil([&] { return regQueryValue("nova.example.test", "RealIP").data == "0x0"; }, requestWaitMs));
        EXPECT_EQ(regQueryValue("nova.example.test", "Password").data, stored);

        // "Mais", then "Excluir subdomínio": No sends nothing, Yes deletes.
        for (int answer : {IDNO, IDYES}) {
            boxes.answerNext(answer);
            click(form->window, IDC_MAIN_MAIS);
            HWND menu = waitForMenu();
            ASSERT_NE(menu, nullptr);
            RECT button{}, place{};
            GetWindowRect(GetDlgItem(form->window, IDC_MAIN_MAIS), &button);
            GetWindowRect(menu, &place);
            EXPECT_EQ(place.left, button.right);
            EXPECT_EQ(place.top, button.top);
            pressKey(form->window, VK_DOWN);
            pressKey(form->window, VK_RETURN);
            ASSERT_TRUE(boxes.waitForCalls(answer == IDNO ? 1 : 2));
        }
        ASSERT_TRUE(waitUntil([&] { return itemCount(form->listView) == 0; }, requestWaitMs));
        EXPECT_FALSE(regKeyExists("nova.example.test"));
    }));
    std::vector<BoxCall> calls = boxes.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "Excluir subdomínio 'nova.example.test' ?");
    EXPECT_EQ(calls[0].caption, "Confirmação de exclusão");
    EXPECT_EQ(calls[0].type & (MB_ICONMASK | MB_TYPEMASK), static_cast<UINT>(MB_ICONQUESTION | MB_YESNO));
}

TEST_F(MainWindow, ChangedPasswordReachesTheAgent)
{
    addStopped("casa.example.test");
    form->StartUp();
    std::string before = regQueryValue("casa.example.test", "Password").data;
    selectItem(form->listView, 0);
    ASSERT_TRUE(actAsPerson([&] {
        click(form->window, IDC_MAIN_ALTERAR);
        HWND editing = dialog("Dados de 'casa.example.test'");
        ASSERT_NE(editing, nullptr);
        type(editing, IDC_SUB_SENHA, "outra");
        click(editing, IDOK);
        ASSERT_TRUE(waitUntil([&] { return regQueryValue("casa.example.test", "Password").data != before; },
                              requestWaitMs));
    }));
    EXPECT_STREQ(unscramblePassword(regQueryValue("casa.example.test", "Password").data.c_str()).c_str(), "outra");
}

TEST_F(MainWindow, TicksKeepOrderAndSelection)
{
    for (const char* name : {"a.example.test", "b.example.test", "c.example.test"})
        addStopped(name);
    form->StartUp();
    selectItem(form->listView, 1);
    ASSERT_EQ(client.request("DEL_DOMAIN a.example.test"), "+OK Domain deleted");
    addStopped("d.example.test");
    tick();
    EXPECT_EQ(names(), (std::vector<std::string>{"b.example.test", "c.example.test", "d.example.test"}));
    EXPECT_EQ(form->SelectedItem(), 0) << "still b";
    EXPECT_TRUE(enabled(IDC_MAIN_ALTERAR));
    EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(MainWindow, TicksWaitWhileTheDialogIsOpen)
{
    form->StartUp();
    ASSERT_TRUE(actAsPerson([&] {
        click(form->window, IDC_MAIN_INCLUIR);
        HWND adding = dialog("Dados do 'novo subdomínio'");
        ASSERT_NE(adding, nullptr);
        addStopped("outro.example.test");
        tick();
        EXPECT_EQ(itemCount(form->listView), 0);
        click(adding, IDCANCEL);
        ASSERT_TRUE(waitUntil([&] { return itemCount(form->listView) == 1; }, requestWaitMs)) << "Cancel refreshes";
    }));
}

TEST_F(MainWindow, StoppedAgentKeepsTheListAndIncluirShowsTheError)
{
    addStopped("casa.example.test");
    form->StartUp();
    agent.kill();
    tick();
    EXPECT_EQ(names(), std::vector<std::string>{"casa.example.test"});
    EXPECT_TRUE(boxes.calls().empty()) << "failed refreshes are silent";
    ASSERT_TRUE(actAsPerson([&] {
        addThroughTheDialog("nova.example.test", "x");
        ASSERT_TRUE(boxes.waitForCalls(1, requestWaitMs));
    }));
    BoxCall shown = boxes.calls().at(0);
    EXPECT_EQ(shown.text, "Error connecting to DDNS client process.");
    EXPECT_EQ(shown.caption, "Erro incluindo subdomínio");
    EXPECT_EQ(shown.type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(names(), std::vector<std::string>{"casa.example.test"});
}

TEST_F(MainWindow, RestartedAgentLosesTheConnectionOnce)
{
    addStopped("casa.example.test");
    form->StartUp();
    SendMessageA(form->window, WM_COMMAND, IDM_EXIBIR_MENSAGENS, 0);
    tick();
    agent.kill();
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(actAsPerson([&] {
        addThroughTheDialog("nova.example.test", "x");
        // The loss shows within the reply time-out: under load Wine has been
        // seen to keep a killed agent's end of the connection that long.
        ASSERT_TRUE(boxes.waitForCalls(1, requestWaitMs));
    }));
    EXPECT_EQ(boxes.calls().at(0).text, "Connetion lost. Try again");
    EXPECT_EQ(boxes.calls().at(0).caption, "Erro incluindo subdomínio");
    EXPECT_FALSE(serviceConnector.Connected());
    tick();
    EXPECT_TRUE(serviceConnector.Connected()) << "the next request connects again";
    EXPECT_EQ(names(), std::vector<std::string>{"casa.example.test"});
    EXPECT_EQ(boxes.calls().size(), 1u);
}

TEST_F(MainWindow, HidesToTheTrayAndComesBack)
{
    form->StartUp();
    SendMessageA(form->window, WM_COMMAND, IDM_EXIBIR_MENSAGENS, 0);
    ASSERT_TRUE(logWindow.Shown());
    RECT main{}, log{};
    GetWindowRect(form->window, &main);
    GetWindowRect(logWindow.window, &log);
    EXPECT_EQ(log.top, main.bottom) << "below the main window";
    SendMessageA(form->window, WM_APP_TRAY, 0, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(IsWindowVisible(form->window));
    EXPECT_EQ(form->timerPeriod, 1000u);
    SendMessageA(GetDlgItem(form->window, IDC_MAIN_FECHAR), BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindowVisible(form->window));
    EXPECT_EQ(form->timerPeriod, 120000u);
    EXPECT_TRUE(logWindow.Shown()) << "the log window stays";
    for (WPARAM command : {SC_CLOSE, SC_MINIMIZE}) {
        SendMessageA(form->window, WM_APP_TRAY, 0, WM_LBUTTONDBLCLK);
        ASSERT_TRUE(IsWindowVisible(form->window));
        SendMessageA(form->window, WM_SYSCOMMAND, command, 0);
        EXPECT_FALSE(IsWindowVisible(form->window)) << command;
        EXPECT_TRUE(logWindow.Shown());
    }
    EXPECT_FALSE(quitRequested());
    EXPECT_FALSE(form->closing);
}

TEST_F(MainWindow, TrayMenuRestoresAndEnds)
{
    form->StartUp();
    ASSERT_TRUE(actAsPerson([&] {
        PostMessageA(form->window, WM_APP_TRAY, 0, WM_RBUTTONUP);
        HWND menu = waitForMenu();
        ASSERT_NE(menu, nullptr);
        HMENU items = reinterpret_cast<HMENU>(SendMessageA(menu, MN_GETHMENU, 0, 0));
        ASSERT_EQ(GetMenuItemCount(items), 4);
        char text[64] = "";
        GetMenuStringA(items, 0, text, sizeof text, MF_BYPOSITION);
        EXPECT_STREQ(text, "Restaurar");
        GetMenuStringA(items, 3, text, sizeof text, MF_BYPOSITION);
        EXPECT_STREQ(text, "Fechar este programa");
        EXPECT_EQ(GetMenuState(items, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
        EXPECT_EQ(GetMenuDefaultItem(items, FALSE, 0), static_cast<UINT>(IDM_RESTAURAR));
        pressKey(form->window, VK_DOWN);
        pressKey(form->window, VK_RETURN);
        waitUntil([&] { return IsWindowVisible(form->window) && form->timerPeriod == 1000u; });
        EXPECT_TRUE(IsWindowVisible(form->window));
        EXPECT_EQ(form->timerPeriod, 1000u);
    }));
    SendMessageA(form->window, WM_COMMAND, IDM_FECHAR_PROGRAMA, 0);
    pumpMessages(100);
    EXPECT_TRUE(form->closing);
    EXPECT_EQ(form->timerPeriod, 0u);
    EXPECT_TRUE(quitRequested());
    EXPECT_FALSE(IsWindowVisible(form->window));
}

TEST_F(MainWindow, EndOfSessionEndsInsteadOfHiding)
{
    SendMessageA(form->window, WM_QUERYENDSESSION, 0, 0);
    EXPECT_TRUE(form->closing);
    SendMessageA(form->window, WM_CLOSE, 0, 0);
    pumpMessages(100);
    EXPECT_TRUE(quitRequested());
}

TEST_F(MainWindow, TaskbarCreatedAddsTheIconAgain)
{
    NOTIFYICONDATAA icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = form->window;
    icon.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &icon)) << "the icon is there";
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &icon));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &icon)) << "the taskbar lost it";
    SendMessageA(form->window, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
    EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &icon));
}

// The tray icon's double click and its menu's "Restaurar" reach the main
// window while the dialog is open (a disabled owner still gets them): the
// dialog edits its own copy of the record, and the list waits until it
// closes. Freed records are poisoned in this program, so an edit that wrote
// into one would not get through.
TEST_F(MainWindow, EditSurvivesRestoreRequestsWhileTheDialogIsOpen)
{
    addStopped("casa.example.test");
    form->StartUp();
    selectItem(form->listView, 0);
    ASSERT_TRUE(actAsPerson([&] {
        click(form->window, IDC_MAIN_ALTERAR);
        HWND editing = dialog("Dados de 'casa.example.test'");
        ASSERT_NE(editing, nullptr);
        addStopped("outro.example.test");
        SendMessageA(form->window, WM_APP_TRAY, 0, WM_LBUTTONDBLCLK);
        SendMessageA(form->window, WM_COMMAND, IDM_RESTAURAR, 0);
        EXPECT_TRUE(IsWindowVisible(form->window));
        EXPECT_EQ(itemCount(form->listView), 1) << "no refresh while the dialog is open";
        click(editing, IDC_SUB_IPV6);
        type(editing, IDC_SUB_SENHA, "nova");
        click(editing, IDOK);
        ASSERT_TRUE(waitUntil([&] { return !IsWindow(editing); }));
    }));
    EXPECT_EQ(regQueryValue("casa.example.test", "EnableIPv6").data, "0x1");
    EXPECT_EQ(regQueryValue("casa.example.test", "Active").data, "0x0");
    EXPECT_STREQ(unscramblePassword(regQueryValue("casa.example.test", "Password").data.c_str()).c_str(), "nova");
    EXPECT_EQ(names(), (std::vector<std::string>{"casa.example.test", "outro.example.test"})) << "refreshed after";
    EXPECT_TRUE(boxes.calls().empty());
}

// A name with a blank would reach the agent as another subdomain with the
// rest of the line for its password: the dialog keeps it. A name that the
// agent refuses itself comes back as its error.
TEST_F(MainWindow, NamesThatTheProtocolCannotCarry)
{
    form->StartUp();
    ASSERT_TRUE(actAsPerson([&] {
        click(form->window, IDC_MAIN_INCLUIR);
        HWND adding = dialog("Dados do 'novo subdomínio'");
        ASSERT_NE(adding, nullptr);
        click(adding, IDC_SUB_ATIVO);
        type(adding, IDC_SUB_NOME, "casa loja.example.test");
        type(adding, IDC_SUB_SENHA, "x");
        click(adding, IDOK);
        ASSERT_TRUE(boxes.waitForCalls(1));
        EXPECT_TRUE(IsWindowVisible(adding));
        click(adding, IDCANCEL);
        ASSERT_TRUE(waitUntil([&] { return !IsWindow(adding); }));
        addThroughTheDialog("casa\\loja.example.test", "x");
        ASSERT_TRUE(boxes.waitForCalls(2, requestWaitMs));
    }));
    EXPECT_EQ(client.requestList("LIST_DOMAINS"), std::vector<std::string>{"+OK Listing configured domains"})
        << "nothing was added";
    std::vector<BoxCall> calls = boxes.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "O nome do subdomínio não pode conter espaços nem caracteres de controle");
    EXPECT_EQ(calls[1].text, " Erro de sintaxe no comando");
    EXPECT_EQ(calls[1].caption, "Erro incluindo subdomínio");
    EXPECT_EQ(calls[1].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
}

// With the agent gone, a change and a deletion fail with the connector's texts.
TEST_F(MainWindow, StoppedAgentFailsChangeAndDeletion)
{
    addStopped("casa.example.test");
    form->StartUp();
    agent.kill();
    expectChangeAndDeletionToFail("casa.example.test", "Connetion lost. Try again",
                                  "Error connecting to DDNS client process.");
}

// The poll timer runs at the period the window's state asks for: 5 s from
// the start, 1 s after a restore, 2 min after hiding to the tray.
TEST_F(MainWindow, TimerRunsAtThePeriodOfTheState)
{
    form = std::make_unique<TDdnsAdminForm>(subdomainForm, logWindow);
    EXPECT_EQ(countMessages(form->window, WM_TIMER, 6500), 1) << "every 5 s from the start";
    SendMessageA(form->window, WM_APP_TRAY, 0, WM_LBUTTONDBLCLK);
    EXPECT_GE(countMessages(form->window, WM_TIMER, 3500), 2) << "every second after a restore";
    SendMessageA(GetDlgItem(form->window, IDC_MAIN_FECHAR), BM_CLICK, 0, 0);
    EXPECT_EQ(countMessages(form->window, WM_TIMER, 6500), 0) << "every 2 minutes in the tray";
}

TEST_F(MainWindow, ExceptionInAHandlerIsShownAndTheWindowGoesOn)
{
    form->Tray().OnRestore = [] { throw std::runtime_error("falha de teste"); };
    SendMessageA(form->window, WM_APP_TRAY, 0, WM_LBUTTONDBLCLK);
    std::vector<BoxCall> calls = boxes.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "falha de teste");
    EXPECT_EQ(calls[0].caption, "Administrador do DDNS");
    EXPECT_EQ(calls[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    SendMessageA(form->window, WM_COMMAND, IDM_EXIBIR_MENSAGENS, 0);
    EXPECT_TRUE(logWindow.Shown());
}

// The agent's replies scripted: late ones, errors, and the count of requests.
class MainWindowScripted : public MainWindowForms {
protected:
    static constexpr char greeting[] = "+OK DDNS Agent Ready\r\n";
    static constexpr char listingCasa[] = "+OK Listing configured domains\r\n"
                                          // name, state, address word, IPv4, IPv6 word, IPv6, status
                                          "casa STOPPED ANY_IP 0.0.0.0 IPV6_OFF :: STATUS=Parado\r\n"
                                          ".\r\n";
    static constexpr char emptyListing[] = "+OK Listing configured domains\r\n.\r\n";
};

// Deleting a subdomain whose update is in flight: the agent waits up to 10 s
// for its engine before it answers. The tray waits longer.
TEST_F(MainWindowScripted, LateReplyIsStillASuccess)
{
    ScriptedAgent peer(greeting, {listingCasa, {"+OK Domain deleted\r\n", 12000}, emptyListing});
    form->StartUp();
    selectItem(form->listView, 0);
    deleteSelected();
    EXPECT_EQ(boxes.calls().size(), 1u) << "the question, and no error";
    EXPECT_EQ(itemCount(form->listView), 0);
    EXPECT_EQ(peer.requests(), "LIST_DOMAINS\r\nDEL_DOMAIN casa\r\nLIST_DOMAINS\r\n");
}

TEST_F(MainWindowScripted, RefusedChangeAndDeletionShowTheAgentsWords)
{
    ScriptedAgent peer(greeting,
                       {listingCasa, "-ERR Erro de sintaxe no comando\r\n", "-ERR Domain not found\r\n", emptyListing});
    form->StartUp();
    expectChangeAndDeletionToFail("casa", " Erro de sintaxe no comando", " Domain not found");
    EXPECT_EQ(peer.requests(), "LIST_DOMAINS\r\nSET_DOMAIN casa STOPPED ANY_IP IPV6_OFF \r\nDEL_DOMAIN casa\r\n");
}

void unhook(HHOOK hook)
{
    UnhookWindowsHookEx(hook);
}

// A hook on the messages that this thread's windows are sent.
using MessageHook = UniqueHandle<HandleTraits<HHOOK, nullHandle<HHOOK>, unhook>>;

MessageHook hookSentMessages(HOOKPROC procedure)
{
    return MessageHook(SetWindowsHookExA(WH_CALLWNDPROC, procedure, nullptr, GetCurrentThreadId()));
}

// A tick that arrives while a tick fills the list (here sent from a hook on
// the list's bulk update) does nothing: one request, one listing.
HWND reenteredForm = nullptr;

LRESULT CALLBACK tickWhileFilling(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPSTRUCT& call = *reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call.message == WM_SETREDRAW && call.wParam == FALSE && reenteredForm)
        SendMessageA(std::exchange(reenteredForm, nullptr), WM_TIMER, IDT_POLL, 0);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(MainWindowScripted, TickDuringATickDoesNothing)
{
    ScriptedAgent peer(greeting, {listingCasa, emptyListing});
    reenteredForm = form->window;
    MessageHook hook = hookSentMessages(tickWhileFilling);
    ASSERT_TRUE(hook);
    tick();
    hook.reset();
    EXPECT_EQ(reenteredForm, nullptr) << "the second tick was sent";
    EXPECT_EQ(names(), std::vector<std::string>{"casa"});
    EXPECT_EQ(peer.requests(), "LIST_DOMAINS\r\n");
}

// Whether the list draws itself, as the last WM_SETREDRAW sent to it left it.
HWND watchedList = nullptr;
bool listDraws = true;

LRESULT CALLBACK watchRedraw(int code, WPARAM wParam, LPARAM lParam)
{
    const CWPSTRUCT& call = *reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && call.message == WM_SETREDRAW && call.hwnd == watchedList)
        listDraws = call.wParam != FALSE;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Memory runs out in the middle of a tick: the exception box shows it, and
// the tick leaves nothing behind. The list draws itself again, the next tick
// polls, and the rest of the reply that was cut off is not read as the next
// reply: the connection was dropped, and the next tick connects again.
class TickThatThrows : public MainWindowScripted {
protected:
    static constexpr char listingOutra[] = "+OK Listing configured domains\r\n"
                                           "outra STOPPED ANY_IP 0.0.0.0 IPV6_OFF :: STATUS=Parado\r\n"
                                           ".\r\n";

    // The first tick with one allocation of this size failing, then a tick.
    void tickTwice(size_t failingSize)
    {
        watchedList = form->listView;
        listDraws = true;
        MessageHook hook = hookSentMessages(watchRedraw);
        ASSERT_TRUE(hook);
        failNextAllocationOf(failingSize);
        tick();
        std::vector<BoxCall> calls = boxes.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, "std::bad_alloc");
        EXPECT_EQ(calls[0].caption, "Administrador do DDNS");
        EXPECT_TRUE(listDraws) << "the list's drawing was left off";
        EXPECT_FALSE(serviceConnector.Connected()) << "the rest of the reply is still on the connection";
        tick();
        EXPECT_TRUE(listDraws);
        EXPECT_EQ(names(), std::vector<std::string>{"outra"});
        EXPECT_EQ(boxes.calls().size(), 1u);
    }
};

TEST_F(TickThatThrows, InTheListing)
{
    ScriptedAgent peer(greeting, {"+OK Listing configured domains\r\n"
                                  "casa STOPPED ANY_IP 0.0.0.0 IPV6_OFF :: STATUS=Parado\r\n"
                                  "loja STOPPED ANY_IP 0.0.0.0 IPV6_OFF :: STATUS=Parado\r\n"
                                  ".\r\n",
                                  listingOutra});
    tickTwice(sizeof(DomainInfo));
    EXPECT_EQ(peer.requests(), "LIST_DOMAINS\r\nLIST_DOMAINS\r\n");
    EXPECT_EQ(peer.connections(), 2);
}

TEST_F(TickThatThrows, InTheLog)
{
    const std::string longText(300, 'x');  // its copy is the one allocation of 301 bytes
    ScriptedAgent peer(greeting, {listingCasa,
                                  "+OK New log lines follow\r\n"
                                  "1 " + longText + "\r\n"
                                  "2 Nov  1 10:00:00 dois\r\n"
                                  ".\r\n",
                                  listingOutra,
                                  "+OK New log lines follow\r\n"
                                  "1 Nov  1 10:05:00 outra\r\n"
                                  ".\r\n"});
    SendMessageA(form->window, WM_COMMAND, IDM_EXIBIR_MENSAGENS, 0);
    tickTwice(longText.size() + 1);
    EXPECT_EQ(peer.requests(), "LIST_DOMAINS\r\nREAD_LOG 0\r\nLIST_DOMAINS\r\nREAD_LOG 0\r\n");
    EXPECT_EQ(peer.connections(), 2);
    ASSERT_EQ(SendMessageA(logWindow.listBox, LB_GETCOUNT, 0, 0), 1);
    char line[64] = "";
    SendMessageA(logWindow.listBox, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(line));
    EXPECT_STREQ(line, "Nov  1 10:05:00 outra");
}

} // namespace

namespace {

// In the network test world with the test provider: an active subdomain is
// registered, and the agent's log reaches the log window while it is shown.
class MainWindowInWorld : public MainWindow {
protected:
    std::vector<std::string> logLines()
    {
        std::vector<std::string> lines;
        int count = static_cast<int>(SendMessageA(logWindow.listBox, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            char text[1024] = "";
            SendMessageA(logWindow.listBox, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
            lines.push_back(text);
        }
        return lines;
    }
    // Ticks until the condition holds (the person's side).
    bool tickUntil(const std::function<bool()>& condition)
    {
        return waitUntil(
            [&] {
                SendMessageA(form->window, WM_TIMER, IDT_POLL, 0);
                return condition();
            },
            30000);
    }
    static bool registered(const std::vector<std::string>& lines)
    {
        for (const std::string& line : lines)
            if (line.find("DDNS atualizado") != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(MainWindowInWorld, LogWindowFollowsTheAgent)
{
    form->StartUp();
    SendMessageA(form->window, WM_COMMAND, IDM_EXIBIR_MENSAGENS, 0);
    size_t firstRun = 0;
    ASSERT_TRUE(actAsPerson([&] {
        click(form->window, IDC_MAIN_INCLUIR);
        HWND adding = dialog("Dados do 'novo subdomínio'");
        ASSERT_NE(adding, nullptr);
        type(adding, IDC_SUB_NOME, "myhost.example.test");
        type(adding, IDC_SUB_SENHA, "secret");
        click(adding, IDOK);
        ASSERT_TRUE(tickUntil([&] { return itemText(form->listView, 0, 3).rfind("Atualizado ", 0) == 0; }))
            << itemText(form->listView, 0, 3);
        EXPECT_EQ(itemText(form->listView, 0, 1), "192.0.2.10");
        ASSERT_TRUE(tickUntil([&] { return registered(logLines()); }));
        firstRun = logLines().size();

        // The agent starts again: one refresh fails without a word, the
        // next connects and reads the new agent's whole log from line 0.
        agent.kill();
        ASSERT_TRUE(agent.start());
        ASSERT_TRUE(tickUntil([&] {
            std::vector<std::string> lines = logLines();
            return lines.size() > firstRun && registered({lines.begin() + firstRun, lines.end()});
        }));
    }));
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(itemCount(form->listView), 1);
}

} // namespace
