// nimbpanel: the tray administrator of the agent. It starts hidden with only
// its tray icon; "/show" shows its window, "/close" ends a running copy.

#include "DdnsAdminMain.h"
#include "LogWindow.h"
#include "SkinButton.h"
#include "SubdomainForm.h"
#include "Toolkit.h"
#include "TrayResources.h"
#include "XpTheme.h"

#include <windows.h>

#include <cstdlib>  // __argc, __argv

namespace {

int runForms()
{
    initVisualStyle();
    if (!TDdnsAdminForm::Register() || !TSkinButton::Register())
        return 1;
    TSubdomainForm subdomainForm;
    TLogWindow logWindow;
    TDdnsAdminForm mainForm(subdomainForm, logWindow);
    if (!mainForm.window)
        return 1;
    logWindow.Create(mainForm.window);
    if (__argc > 1)
        mainForm.firstArgument = __argv[1];
    PostMessageA(mainForm.window, WM_APP_STARTUP, 0, 0);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageA(mainForm.window, &message) || IsDialogMessageA(logWindow.window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return runApplication(runForms);
}
