// The subdomain dialog on its own, shown modally by Execute on the GUI thread
// and filled in by the person's steps.

#include "GuiHarness.h"
#include "SubdomainForm.h"
#include "Toolkit.h"
#include "TrayResources.h"

#include <gtest/gtest.h>

namespace {

// The caption seen when adding. Editing shows "Dados de '<name>'", as the editing tests expect.
const char addCaption[] = "Dados do 'novo subdomínio'";
const int closedClientWidth = 309;  // the options panel closed

class SubdomainDialog : public testing::Test {
protected:
    // Shows the dialog for the record while the steps run; the steps get
    // the dialog's window.
    void run(const std::function<void(HWND)>& steps, const char* caption = addCaption)
    {
        // Execute returns only when the dialog closes, so the steps must end with OK or Cancel for
        // run to return. result then holds 1 for IDOK or 2 for IDCANCEL.
        ASSERT_TRUE(actAsPerson(
            [&] {
                HWND dialog = waitForWindow("#32770", caption);
                ASSERT_NE(dialog, nullptr) << caption;
                steps(dialog);
            },
            [&] { result = form.Execute(nullptr, record, password); }));
    }

    // An empty name opens the dialog for adding: an editable name, focus on the name and the
    // caption addCaption.
    static DomainInfo newRecord()
    {
        DomainInfo record;
        record.active = record.validIp = record.ipv4On = true;
        return record;
    }

    // A record with a name opens the dialog for editing: the name is disabled, focus goes to the
    // password and the caption carries the name. validIp stays at its default.
    static DomainInfo existing()
    {
        DomainInfo record;
        record.name = "casa.example.test";
        record.active = true;
        record.ipv4On = record.ipv6On = true;
        return record;
    }

    static bool checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
    static bool enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
    static void type(HWND dialog, int id, const char* text)
    {
        SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    }

    TSubdomainForm form;
    // gtest builds a fresh fixture for each test, so every test starts with an add record unless
    // it assigns another.
    DomainInfo record = newRecord();
    std::string password;
    int result = 0;
    // Collects the message boxes shown during the test, so the tests can check the warnings by
    // count, text, caption and icon.
    MessageBoxRecorder boxes;
};

TEST_F(SubdomainDialog, AddingStartsEmptyWithThePanelClosed)
{
    run([&](HWND dialog) {
        EXPECT_EQ(clientSize(dialog).cx, closedClientWidth);
        EXPECT_TRUE(enabled(dialog, IDC_SUB_NOME));
        EXPECT_EQ(focusOf(dialog), GetDlgItem(dialog, IDC_SUB_NOME));
        EXPECT_EQ(textOf(GetDlgItem(dialog, IDC_SUB_NOME)), "");
        EXPECT_EQ(textOf(GetDlgItem(dialog, IDC_SUB_SENHA)), "");
        EXPECT_TRUE(checked(dialog, IDC_SUB_ATIVO));
        EXPECT_TRUE(checked(dialog, IDC_SUB_IPVALIDO));
        EXPECT_TRUE(checked(dialog, IDC_SUB_IPV4));
        EXPECT_FALSE(checked(dialog, IDC_SUB_IPV6));
        EXPECT_TRUE(enabled(dialog, IDC_SUB_OPCOES));
        EXPECT_FALSE(enabled(dialog, IDC_SUB_FECHAR_OPCOES));
        EXPECT_FALSE(enabled(dialog, IDC_SUB_IPVALIDO));
        EXPECT_EQ(SendDlgItemMessageA(dialog, IDC_SUB_SENHA, EM_GETPASSWORDCHAR, 0, 0), '*');
        // Only the ends of the name are trimmed, blanks and the tab included.
        type(dialog, IDC_SUB_NOME, "  loja.example.test \t");
        type(dialog, IDC_SUB_SENHA, " s\xe9nha com espa\xe7os ");
        // ATIVO starts checked, so this click clears it and record.active comes back false.
        click(dialog, IDC_SUB_ATIVO);
        click(dialog, IDOK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(record.name, "loja.example.test");
    EXPECT_EQ(password, "s\xe9nha com espa\xe7os");
    EXPECT_FALSE(record.active);
    EXPECT_TRUE(record.validIp);
    EXPECT_TRUE(record.ipv4On);
    EXPECT_FALSE(record.ipv6On);
    EXPECT_TRUE(boxes.calls().empty());
}

TEST_F(SubdomainDialog, EditingShowsThePlaceholderAndKeepsTheName)
{
    record = existing();
    run(
        [&](HWND dialog) {
            EXPECT_FALSE(enabled(dialog, IDC_SUB_NOME));
            EXPECT_EQ(focusOf(dialog), GetDlgItem(dialog, IDC_SUB_SENHA));
            EXPECT_EQ(textOf(GetDlgItem(dialog, IDC_SUB_NOME)), "casa.example.test");
            EXPECT_EQ(textOf(GetDlgItem(dialog, IDC_SUB_SENHA)), "$580$k.pOlVe$$");
            EXPECT_TRUE(checked(dialog, IDC_SUB_IPV4));
            EXPECT_TRUE(checked(dialog, IDC_SUB_IPV6));
            EXPECT_FALSE(checked(dialog, IDC_SUB_IPVALIDO));
            click(dialog, IDOK);
        },
        "Dados de 'casa.example.test'");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(password, "") << "the placeholder is no password";
    EXPECT_EQ(record.name, "casa.example.test");

    // The same record is edited again. Typing over the placeholder gives a real password.
    run(
        [&](HWND dialog) {
            type(dialog, IDC_SUB_SENHA, "nova");
            click(dialog, IDOK);
        },
        "Dados de 'casa.example.test'");
    EXPECT_EQ(password, "nova");
}

TEST_F(SubdomainDialog, EmptyFieldsAreRefusedAndCancelChangesNothing)
{
    record = existing();
    DomainInfo before = record;
    run(
        [&](HWND dialog) {
            // Blanks alone count as empty once trimmed. The warning is shown on the dialog's
            // thread, so the steps wait for it before checking the field.
            type(dialog, IDC_SUB_SENHA, "   ");
            click(dialog, IDOK);
            ASSERT_TRUE(boxes.waitForCalls(1));
            EXPECT_TRUE(IsWindowVisible(dialog)) << "the dialog stays open";
            EXPECT_EQ(textOf(GetDlgItem(dialog, IDC_SUB_SENHA)), "") << "trimmed in the field";
            click(dialog, IDC_SUB_IPV6);
            click(dialog, IDCANCEL);
        },
        "Dados de 'casa.example.test'");
    EXPECT_EQ(result, 2);
    EXPECT_EQ(record.ipv6On, before.ipv6On);
    EXPECT_EQ(password, "");
    std::vector<BoxCall> calls = boxes.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Por favor preencha todos os dados");
    EXPECT_EQ(calls[0].caption, "Erro ao salvar a configuração");
    EXPECT_EQ(calls[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
}

// The agent reads a request's words between blanks: a name with a blank, a
// tab or another control byte inside is refused, the dialog stays open with
// the name selected for correction.
TEST_F(SubdomainDialog, NameWithABlankOrAControlByteIsRefused)
{
    // A space, a tab, byte 0x01 and byte 0x7f inside the name, each refused.
    for (const char* name : {"casa loja.example.test", "casa\tloja.example.test", "casa\x01loja.example.test",
                             "casa\x7floja.example.test"}) {
        SCOPED_TRACE(name);
        // Each pass reuses the fixture's record and boxes. The record is reset, and before counts
        // the earlier boxes so that each pass checks only its own warning.
        record = newRecord();
        size_t before = boxes.calls().size();
        run([&](HWND dialog) {
            type(dialog, IDC_SUB_NOME, name);
            type(dialog, IDC_SUB_SENHA, "p");
            click(dialog, IDOK);
            ASSERT_TRUE(boxes.waitForCalls(before + 1));
            EXPECT_TRUE(IsWindowVisible(dialog));
            HWND nameEdit = GetDlgItem(dialog, IDC_SUB_NOME);
            DWORD first = 0, end = 0;
            auto nameSelected = [&] {
                SendMessageA(nameEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&first), reinterpret_cast<LPARAM>(&end));
                return focusOf(dialog) == nameEdit && first == 0 && end == std::string(name).size();
            };
            // Focus and the selection may be set after the warning closes, so the test polls until
            // both hold before the exact checks.
            waitUntil(nameSelected);
            EXPECT_EQ(focusOf(dialog), nameEdit);
            EXPECT_EQ(first, 0u);
            EXPECT_EQ(end, std::string(name).size()) << "the whole name selected";
            click(dialog, IDCANCEL);
        });
        EXPECT_EQ(result, 2);
        // Cancel after a refused name leaves the record's name empty.
        EXPECT_EQ(record.name, "");
        BoxCall shown = boxes.calls().at(before);
        EXPECT_EQ(shown.text, "O nome do subdomínio não pode conter espaços nem caracteres de controle");
        EXPECT_EQ(shown.caption, "Erro ao salvar a configuração");
        EXPECT_EQ(shown.type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
    }
}

// Enter in either field is OK, the check for empty fields included.
TEST_F(SubdomainDialog, EnterInEitherFieldActsAsOk)
{
    // The first Enter, with both fields empty, must give exactly one warning. The second, after
    // filling both fields, closes the dialog with OK, so each pass adds one box.
    for (int field : {IDC_SUB_NOME, IDC_SUB_SENHA}) {
        SCOPED_TRACE(field);
        record = newRecord();
        size_t before = boxes.calls().size();
        run([&](HWND dialog) {
            pressKey(GetDlgItem(dialog, field), VK_RETURN);
            ASSERT_TRUE(boxes.waitForCalls(before + 1));
            type(dialog, IDC_SUB_NOME, "x.example.test");
            type(dialog, IDC_SUB_SENHA, "p");
            pressKey(GetDlgItem(dialog, field), VK_RETURN);
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(record.name, "x.example.test");
        EXPECT_EQ(boxes.calls().size(), before + 1);
    }
}

TEST_F(SubdomainDialog, OneAddressFamilyStaysOn)
{
    run([&](HWND dialog) {
        // IPv6 starts off, so clearing IPv4 would leave no family on. The dialog turns IPv6 on
        // instead, possibly on its own thread, hence the wait.
        click(dialog, IDC_SUB_IPV4);  // IPv4 off while IPv6 is off
        waitUntil([&] { return !checked(dialog, IDC_SUB_IPV4) && checked(dialog, IDC_SUB_IPV6); });
        EXPECT_FALSE(checked(dialog, IDC_SUB_IPV4));
        EXPECT_TRUE(checked(dialog, IDC_SUB_IPV6));
        // Now IPv6 is the only family on, so clearing it brings IPv4 back.
        click(dialog, IDC_SUB_IPV6);  // and the other way round
        ASSERT_TRUE(waitUntil([&] { return checked(dialog, IDC_SUB_IPV4); }));
        EXPECT_FALSE(checked(dialog, IDC_SUB_IPV6));
        click(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 2);
}

// The click is handled on the dialog's thread: wait for the whole change, width and buttons.
TEST_F(SubdomainDialog, OptionsPanelWidensTheDialogAndNextTimeStartsClosed)
{
    // The panel counts as open or closed only when the width and all three enabled states agree.
    // Open means the width is designOuterWidth, OPCOES is disabled, and IPVALIDO and FECHAR_OPCOES
    // are enabled.
    auto panelIs = [&](HWND dialog, bool open) {
        int width = open ? form.designOuterWidth : closedClientWidth;
        return clientSize(dialog).cx == width && enabled(dialog, IDC_SUB_OPCOES) == !open &&
               enabled(dialog, IDC_SUB_IPVALIDO) == open && enabled(dialog, IDC_SUB_FECHAR_OPCOES) == open;
    };
    run([&](HWND dialog) {
        click(dialog, IDC_SUB_OPCOES);
        ASSERT_TRUE(waitUntil([&] { return panelIs(dialog, true); }));
        EXPECT_GT(form.designOuterWidth, 549) << "the design's client width and its borders";
        // Clearing validIp inside the panel and then cancelling must leave record.validIp true.
        click(dialog, IDC_SUB_IPVALIDO);
        click(dialog, IDC_SUB_FECHAR_OPCOES);
        ASSERT_TRUE(waitUntil([&] { return panelIs(dialog, false); }));
        click(dialog, IDC_SUB_OPCOES);
        ASSERT_TRUE(waitUntil([&] { return panelIs(dialog, true); }));
        click(dialog, IDCANCEL);
    });
    EXPECT_TRUE(record.validIp) << "cancelled";
    // A second Execute on the same form opens with the panel closed again.
    run([&](HWND dialog) {
        EXPECT_EQ(clientSize(dialog).cx, closedClientWidth);
        click(dialog, IDCANCEL);
    });
}

TEST_F(SubdomainDialog, TabOrderFollowsTheForm)
{
    run([&](HWND dialog) {
        // With the panel closed, its controls are disabled, so tab navigation skips them and wraps
        // from IPV4 back to NOME.
        const int closed[] = {IDC_SUB_NOME, IDC_SUB_SENHA, IDC_SUB_ATIVO, IDOK, IDCANCEL, IDC_SUB_OPCOES,
                              IDC_SUB_IPV6, IDC_SUB_IPV4, IDC_SUB_NOME};
        for (size_t i = 0; i + 1 < std::size(closed); ++i)
            EXPECT_EQ(GetNextDlgTabItem(dialog, GetDlgItem(dialog, closed[i]), FALSE), GetDlgItem(dialog, closed[i + 1]))
                << "after " << closed[i];
        click(dialog, IDC_SUB_OPCOES);
        ASSERT_TRUE(waitUntil([&] { return enabled(dialog, IDC_SUB_FECHAR_OPCOES); }));
        // Once the panel is open, OPCOES is disabled and drops out of the order, so IPVALIDO and
        // FECHAR_OPCOES come between Cancel and IPv6.
        const int open[] = {IDCANCEL, IDC_SUB_IPVALIDO, IDC_SUB_FECHAR_OPCOES, IDC_SUB_IPV6};
        for (size_t i = 0; i + 1 < std::size(open); ++i)
            EXPECT_EQ(GetNextDlgTabItem(dialog, GetDlgItem(dialog, open[i]), FALSE), GetDlgItem(dialog, open[i + 1]))
                << "after " << open[i];
        click(dialog, IDCANCEL);
    });
}

TEST_F(SubdomainDialog, LayoutAsDesigned)
{
    run([&](HWND dialog) {
        // The client height and the OK button's place, as controlRect reports it, must match the
        // design.
        EXPECT_EQ(clientSize(dialog).cy, 232);
        RECT ok = controlRect(dialog, IDOK);
        EXPECT_EQ(ok.left, 80);
        EXPECT_EQ(ok.top, 200);
        EXPECT_EQ(ok.right - ok.left, 80);
        EXPECT_EQ(textOf(GetDlgItem(dialog, IDC_SUB_OPCOES)), "Opções avançadas >>");
        EXPECT_EQ(textOf(GetDlgItem(dialog, IDC_SUB_GROUP2)), "Conexão atrávés de roteador");
        EXPECT_EQ(textOf(GetDlgItem(dialog, IDC_SUB_IPVALIDO)), "Cadastrar sempre o IP válido");
        click(dialog, IDCANCEL);
    });
}

} // namespace
