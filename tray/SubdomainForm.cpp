/*
 * Runs the modal dialog that edits one DomainInfo record. Execute points the form at the caller's
 * record and password and runs the dialog resource. Init fills the controls from the record. OK
 * trims and checks the name and password fields, and only then does Collect write them back, so
 * any other ending leaves the caller's data as it was. The dialog switches between a fixed closed
 * width and the template's width to hide or show an options panel. The two address-family
 * checkboxes are kept so that at least one of them is always checked.
 */
#include "SubdomainForm.h"

#include "Toolkit.h"
#include "TrayResources.h"

#include <iterator>

namespace {

// These controls are only drawn: WM_PAINT passes the table to paintGraphicControls. Only the
// picture entry names a bitmap resource.
const GraphicControl graphics[] = {
    {IDC_SUB_SHAPE1, GraphicKind::frame, 0},
    {IDC_SUB_SHAPE3, GraphicKind::frame, 0},
    {IDC_SUB_IMAGE3, GraphicKind::picture, IDB_SUBDOMAIN},
    {IDC_SUB_BEVEL1, GraphicKind::bevel, 0},
};

// Leading and trailing blanks and control characters go.
std::string trimmed(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    // Example: "  ab\t" gives "ab". A text made only of blanks ends with first equal to last and
    // gives an empty string.
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    return text.substr(first, last - first);
}

// The agent reads a request's words between blanks, so a name can hold no
// blank, tab or other control byte.
bool oneWord(const std::string& name)
{
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7F)
            return false;
    return true;
}

void warn(HWND window, const char* text)
{
    showMessageBox(window, text, "Erro ao salvar a configuração", MB_OK | MB_ICONWARNING);
}

} // namespace

int TSubdomainForm::Execute(HWND owner, DomainInfo& edited, std::string& typedPassword)
{
    record = &edited;
    password = &typedPassword;
    running = true;
    // Its WM_INITDIALOG answers FALSE: FormShow sets the focus.
    INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_SUBDOMAIN), owner,
                                     formProc<TSubdomainForm>, reinterpret_cast<LPARAM>(this));
    window = nullptr;
    running = false;
    // IDOK maps to 1. IDCANCEL, or -1 when the dialog could not be made, maps to 2.
    return result == IDOK ? 1 : 2;
}

bool TSubdomainForm::Checked(int id) const
{
    return IsDlgButtonChecked(window, id) == BST_CHECKED;
}

void TSubdomainForm::SetChecked(int id, bool on)
{
    CheckDlgButton(window, id, on ? BST_CHECKED : BST_UNCHECKED);
}

// The dialog as Execute opens it: panel closed, the record's values shown.
void TSubdomainForm::Init()
{
    RECT outer{};
    GetWindowRect(window, &outer);
    RECT design = {0, 0, designClientUnits, 0};
    MapDialogRect(window, &design);
    // The template's client width, converted to pixels, plus the frame, measured as outer width
    // minus client width. The frame is measured here, before FecharOpcoesButClick narrows the
    // window.
    designOuterWidth = design.right + (outer.right - outer.left) - clientSize(window).cx;
    boldFont = makeFont("MS Sans Serif", 13, true);
    SendDlgItemMessageA(window, IDC_SUB_LABEL3, WM_SETFONT, reinterpret_cast<WPARAM>(boldFont.get()), FALSE);
    SendDlgItemMessageA(window, IDC_SUB_SENHA, EM_SETPASSWORDCHAR, '*', 0);
    FecharOpcoesButClick();
    EnableWindow(GetDlgItem(window, IDC_SUB_NOME), TRUE);
    bool editing = !record->name.empty();
    // An edited record shows the placeholder, and Collect leaves the password alone while the
    // field still holds it. A new record starts empty, which OK rejects, so it must get a typed
    // password.
    SetDlgItemTextA(window, IDC_SUB_SENHA, editing ? passwordPlaceholder : "");
    SetDlgItemTextA(window, IDC_SUB_NOME, record->name.c_str());
    SetChecked(IDC_SUB_ATIVO, record->active);
    SetChecked(IDC_SUB_IPVALIDO, record->validIp);
    SetChecked(IDC_SUB_IPV4, record->ipv4On);
    // Running the click handlers after setting the checks enforces the one-family rule on loaded
    // data. A record with both families off opens with IPv6 checked.
    IPv4CheckClick();
    SetChecked(IDC_SUB_IPV6, record->ipv6On);
    IPv6CheckClick();
    // When editing, the name stays fixed, and FormShow then gives the password field the focus.
    EnableWindow(GetDlgItem(window, IDC_SUB_NOME), !editing);
    SetWindowTextA(window, editing ? ("Dados de '" + record->name + "'").c_str() : "Dados do 'novo subdomínio'");
    centreOver(window, GetWindow(window, GW_OWNER));
    FormShow();
}

void TSubdomainForm::FormShow()
{
    HWND name = GetDlgItem(window, IDC_SUB_NOME);
    SetFocus(IsWindowEnabled(name) ? name : GetDlgItem(window, IDC_SUB_SENHA));
}

void TSubdomainForm::OkButClick()
{
    std::string name = trimmed(controlText(window, IDC_SUB_NOME));
    std::string typed = trimmed(controlText(window, IDC_SUB_SENHA));
    // The trimmed values are written back because Collect reads the fields again. Without this,
    // the blanks would be saved.
    SetDlgItemTextA(window, IDC_SUB_NOME, name.c_str());
    SetDlgItemTextA(window, IDC_SUB_SENHA, typed.c_str());
    if (name.empty() || typed.empty())
        return warn(window, "Por favor preencha todos os dados");
    if (!oneWord(name)) {
        warn(window, "O nome do subdomínio não pode conter espaços nem caracteres de controle");
        HWND nameEdit = GetDlgItem(window, IDC_SUB_NOME);
        // WM_NEXTDLGCTL with TRUE moves the focus through the dialog manager, so default-button
        // handling stays right. The whole name is then selected for retyping.
        SendMessageA(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(nameEdit), TRUE);
        SendMessageA(nameEdit, EM_SETSEL, 0, -1);
        return;
    }
    Collect();
    EndDialog(window, IDOK);
}

// What OK hands back: the window goes when the dialog ends.
void TSubdomainForm::Collect()
{
    record->name = controlText(window, IDC_SUB_NOME);
    record->validIp = Checked(IDC_SUB_IPVALIDO);
    record->active = Checked(IDC_SUB_ATIVO);
    record->ipv6On = Checked(IDC_SUB_IPV6);
    record->ipv4On = Checked(IDC_SUB_IPV4);
    std::string typed = controlText(window, IDC_SUB_SENHA);
    if (typed != passwordPlaceholder)
        *password = typed;
}

void TSubdomainForm::EnablePanel(bool open)
{
    // With the panel open, the open button is disabled and the group, the valid-IP box and the
    // close button are enabled; a closed panel reverses all of them.
    EnableWindow(GetDlgItem(window, IDC_SUB_OPCOES), !open);
    for (int id : {IDC_SUB_GROUP2, IDC_SUB_IPVALIDO, IDC_SUB_FECHAR_OPCOES})
        EnableWindow(GetDlgItem(window, id), open);
    // A button that disables itself would leave the focus nowhere.
    HWND next = GetDlgItem(window, open ? IDC_SUB_FECHAR_OPCOES : IDC_SUB_OPCOES);
    if (GetFocus() && !IsWindowEnabled(GetFocus()))
        SendMessageA(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
}

void TSubdomainForm::OpcoesAvancadasButClick()
{
    setClientWidth(window, designOuterWidth);
    EnablePanel(true);
}

void TSubdomainForm::FecharOpcoesButClick()
{
    setClientWidth(window, closedClientWidth);
    EnablePanel(false);
}

// At least one address family stays on.
void TSubdomainForm::IPv4CheckClick()
{
    // Example: unchecking IPv4 while IPv6 is off checks IPv6 again. The IPv6 handler mirrors this.
    if (!Checked(IDC_SUB_IPV4) && !Checked(IDC_SUB_IPV6))
        SetChecked(IDC_SUB_IPV6, true);
}

void TSubdomainForm::IPv6CheckClick()
{
    if (!Checked(IDC_SUB_IPV4) && !Checked(IDC_SUB_IPV6))
        SetChecked(IDC_SUB_IPV4, true);
}

INT_PTR TSubdomainForm::Dispatch(UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            OkButClick();
            return TRUE;
        case IDCANCEL:
            EndDialog(window, IDCANCEL);
            return TRUE;
        case IDC_SUB_OPCOES:
            OpcoesAvancadasButClick();
            return TRUE;
        case IDC_SUB_FECHAR_OPCOES:
            FecharOpcoesButClick();
            return TRUE;
        case IDC_SUB_IPV4:
            IPv4CheckClick();
            return TRUE;
        case IDC_SUB_IPV6:
            IPv6CheckClick();
            return TRUE;
        }
        // Commands not handled here return FALSE, so the dialog manager's default handling
        // applies.
        return FALSE;
    case WM_PAINT:
        paintGraphicControls(window, graphics, static_cast<int>(std::size(graphics)));
        return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
        // The dialog background and static controls use formColour. The text background is set to
        // match the brush.
        SetBkColor(reinterpret_cast<HDC>(wParam), formColour);
        return reinterpret_cast<INT_PTR>(formBrush());
    }
    return FALSE;
}
