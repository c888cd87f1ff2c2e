/*
 * Runs the program as a service and handles the console's command words. dispatchCommand matches
 * one word to a handler, ignoring case. The service-name word enters StartServiceCtrlDispatcherA,
 * which calls serviceMain; serviceMain registers serviceCtrlHandler and then runs serviceRun until
 * the administration server returns. Both the service thread and the handler's thread send every
 * status report through reportServiceStatus, which shares one SERVICE_STATUS, one status handle
 * and one check point counter under reportLock. Stop and shutdown ask the server to stop, while
 * pause and continue only change the reported state.
 */
#include "service/ServiceControl.h"

#include "admin/AdminServer.h"
#include "service/ServiceInstall.h"
#include "strings/RefString.h"
#include "win/CriticalSection.h"

#include <cstdio>

const char serviceName[] = "TarvoDDNS";
const char serviceDisplayName[] = "Agente de atualização de IP do Tarvo DDNS";

namespace {

const char startingEvent[] = "%sStarting execution";
const char dispatcherFailedEvent[] = "Cannot start service dispatcher for TarvoDDNS";
const char serviceCommandLine[] = "\"%s\" %s";
const char usageLine[] = "nimbagent [install|uninstall|start|stop|verify|auto_start|manual_start]\n";
const char listenerFailedEvent[] = "Cannot set up the administration listener on 127.0.0.1";

// The service-specific exit code of a run whose listener could not be set up.
const DWORD listenerFailed = 1;
// While the stop waits for the engines it says so about once a second.
const DWORD stopProgressHint = 2000;

SERVICE_STATUS serviceStatus = {SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
SERVICE_STATUS_HANDLE statusHandle = nullptr;
// Each report of a pending state takes the next value from this counter, and the counter is never
// reset. Running and stopped are reported with check point 0.
DWORD checkPoint = 1;

// The service thread and the control handler's thread both report; each
// report is one step.
CriticalSection reportLock;

void reportSameState()
{
    reportServiceStatus(serviceStatus.dwCurrentState, 0, 0);
}

void reportStillStopping()
{
    // serviceRun hands this to runAdminServer as a callback. Each call raises the check point,
    // which is how the service shows it is still making progress during a long stop.
    reportServiceStatus(SERVICE_STOP_PENDING, 0, stopProgressHint);
}

int runServiceDispatcher()
{
    RefString starting;
    starting.format(startingEvent, serviceDisplayName);
    reportEvent(serviceName, starting.c_str(), false, 0);
    // SERVICE_TABLE_ENTRYA takes a non-const name, so the constant is copied into a writable
    // buffer of the same size.
    char name[sizeof serviceName];
    std::snprintf(name, sizeof name, "%s", serviceName);
    SERVICE_TABLE_ENTRYA table[] = {{name, serviceMain}, {nullptr, nullptr}};
    // The call blocks until the service has stopped. It fails when the process was not started by
    // the service control manager, for example when the word is typed at a console.
    if (!StartServiceCtrlDispatcherA(table))
        reportEvent(serviceName, dispatcherFailedEvent, true, 0);
    // The exit code is 1 whether or not the dispatcher ran.
    return 1;
}

int installAgentService(const char* programPath)
{
    RefString commandLine;
    // The service's command line is the quoted program path followed by the service name. When the
    // service control manager starts the program, that argument matches the first command word and
    // runs the dispatcher.
    commandLine.format(serviceCommandLine, programPath, serviceName);
    // Installed to start automatically, with errors ignored, not interactive, and with restart on
    // failure. A null account makes CreateService run the service as LocalSystem.
    installService(serviceName, serviceDisplayName, commandLine.c_str(), nullptr, nullptr, true, false, false, true);
    return 0;
}

// The command words in the order in which they are compared, ignoring case;
// each gives the exit code.
struct CommandWord {
    const char* word;
    int (*run)(const char* programPath);
};

// The first row matches the argument that installAgentService puts on the service's command line.
// The verify row returns 1 when the service can be opened.
const CommandWord commandWords[] = {
    {serviceName, [](const char*) { return runServiceDispatcher(); }},
    {"install", installAgentService},
    {"uninstall", [](const char*) { uninstallService(serviceName); return 0; }},
    {"manual_start", [](const char*) { setServiceStartType(serviceName, false); return 0; }},
    {"auto_start", [](const char*) { setServiceStartType(serviceName, true); return 0; }},
    {"start", [](const char*) { startService(serviceName); return 0; }},
    {"stop", [](const char*) { stopService(serviceName); return 0; }},
    {"verify", [](const char*) { return verifyService(serviceName) ? 1 : 0; }},
};

} // namespace

bool reportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint, DWORD specificExitCode)
{
    LockHold hold(reportLock);
    // While the service is starting it accepts no controls. In every other state it accepts stop,
    // pause/continue and shutdown.
    serviceStatus.dwControlsAccepted =
        state == SERVICE_START_PENDING ? 0
                                       : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    serviceStatus.dwCurrentState = state;
    serviceStatus.dwWin32ExitCode = exitCode;
    serviceStatus.dwServiceSpecificExitCode = specificExitCode;
    serviceStatus.dwWaitHint = waitHint;
    // The service control manager expects check point 0 in a final state and a growing value while
    // an operation is pending.
    serviceStatus.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : checkPoint++;
    return SetServiceStatus(statusHandle, &serviceStatus);
}

DWORD serviceRun()
{
    // serviceMain has already reported start pending; this repeats the report with the same 3000
    // ms hint before running.
    if (!reportServiceStatus(SERVICE_START_PENDING, 0, 3000))
        return 0;
    // The last error is cleared so that the event written after a failure carries the error the
    // server left, not an older one.
    SetLastError(0);
    // A zero from runAdminServer is a normal end, and a failed report also returns 0. Only a
    // nonzero server result leads to the listener event and exit code 1.
    if (!reportServiceStatus(SERVICE_RUNNING, 0, 3000) || runAdminServer(reportStillStopping) == 0)
        return 0;
    // The server has left the reason in the thread's last error.
    reportEvent(serviceName, listenerFailedEvent, true, 0);
    return listenerFailed;
}

void serviceStop()
{
    requestAdminServerStop();
}

void servicePause()
{
    reportServiceStatus(SERVICE_PAUSED, 0, 0);
}

void serviceContinue()
{
    reportServiceStatus(SERVICE_RUNNING, 0, 0);
}

void WINAPI serviceCtrlHandler(DWORD control)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        // Stop pending is reported first. requestAdminServerStop only asks the server to stop;
        // serviceMain reports stopped once runAdminServer returns on the service thread.
        reportServiceStatus(SERVICE_STOP_PENDING, 0, 0);
        serviceStop();
        break;
    case SERVICE_CONTROL_PAUSE:
        reportServiceStatus(SERVICE_PAUSE_PENDING, 0, 0);
        servicePause();
        break;
    case SERVICE_CONTROL_CONTINUE:
        reportServiceStatus(SERVICE_CONTINUE_PENDING, 0, 0);
        serviceContinue();
        break;
    default:
        // Any other control, such as an interrogate, reports the current state again unchanged.
        reportSameState();
        break;
    }
}

void WINAPI serviceMain(DWORD argc, LPSTR* argv)
{
    // The service control manager passes the service's name as argv[0]; the constant is used when
    // no arguments are given.
    statusHandle = RegisterServiceCtrlHandlerA(argc > 0 ? argv[0] : serviceName, serviceCtrlHandler);
    if (!statusHandle)
        return;
    serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD failure = 0;
    if (reportServiceStatus(SERVICE_START_PENDING, 0, 3000))
        failure = serviceRun();
    // A nonzero run result is reported as ERROR_SERVICE_SPECIFIC_ERROR with that code; a listener
    // failure, for example, stops with specific code 1.
    reportServiceStatus(SERVICE_STOPPED, failure ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR, 0, failure);
}

int dispatchCommand(const char* programPath, const char* word)
{
    for (const CommandWord& command : commandWords) {
        if (_stricmp(word, command.word) == 0)
            return command.run(programPath);
    }
    // An unknown word prints the usage line and still exits with 0.
    std::fputs(usageLine, stdout);
    return 0;
}
