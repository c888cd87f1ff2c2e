#pragma once
// The modal dialog in which a subdomain is added or changed: name, password,
// active, always the valid IP, and the two address families. An options
// panel on the right widens the dialog.

#include "AdminReplies.h"
#include "win/Gdi.h"

#include <windows.h>

#include <string>

class TSubdomainForm {
public:
    // Shown in the password field of a subdomain that is edited: left as it
    // is, the agent keeps the stored password.
    static constexpr char passwordPlaceholder[] = "$580$k.pOlVe$$";
    static constexpr int closedClientWidth = 309;
    // The client width at design, the panel open, in dialog units.
    static constexpr int designClientUnits = 366;

    // Shows the dialog for the record (an empty name adds one). On OK (1)
    // the record takes the dialog's values and the password a typed one;
    // on anything else (2) both are left as they were.
    int Execute(HWND owner, DomainInfo& record, std::string& password);
    // True from the start of Execute to its end, before the window shows too.
    bool Visible() const { return running; }

    HWND window = nullptr;
    int designOuterWidth = 0;  // the outer width of the template, the panel open

    // Handlers, as the dialog procedure calls them.
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM);
    void Init();
    void OkButClick();
    void FormShow();
    void OpcoesAvancadasButClick();
    void FecharOpcoesButClick();
    void IPv4CheckClick();
    void IPv6CheckClick();

private:
    bool Checked(int id) const;
    void SetChecked(int id, bool on);
    void EnablePanel(bool open);
    void Collect();

    bool running = false;
    DomainInfo* record = nullptr;
    std::string* password = nullptr;
    FontHandle boldFont;
};
