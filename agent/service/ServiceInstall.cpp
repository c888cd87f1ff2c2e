/*
 * Wraps the service control manager calls that the console commands use: install, start, stop,
 * pause, continue, uninstall, verify, start-type and failure-action changes, and status and
 * configuration queries. Most actions open the manager and the service through OpenedService, make
 * their call, and write each step to the Application event log through reportEvent, using that
 * action's row of ActionTexts. Start and the control actions then poll with waitWhilePending until
 * the service leaves its pending state. Every event also saves the thread's last error in
 * lastReportedError.
 */
#include "service/ServiceInstall.h"

#include "strings/RefString.h"
#include "win/Handles.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Set from GetLastError at the start of every reportEvent, information events included.
DWORD lastReportedError = 0;

namespace {

const DWORD fullServiceAccess = SERVICE_ALL_ACCESS;
// Narrower than full access, but enough to query, stop and delete the service.
const DWORD removalAccess = SERVICE_QUERY_STATUS | SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP | DELETE;

ServiceHandle openManager()
{
    // Opens the service control manager on the local machine, in its default database, with full
    // access.
    return ServiceHandle(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

// The texts with which each action reports its steps, one action to a row;
// a step without a text reports no event.
struct ActionTexts {
    const char* managerFailed;
    const char* serviceFailed;
    const char* refused;  // the action's own call failed
    const char* done;
    const char* notDone;  // the service did not reach the state asked for
};

const ActionTexts installTexts = {"OpenSCManager failed", nullptr, "CreateService failed", "Service installed.",
                                  nullptr};
const ActionTexts startTexts = {"OpenSCManager failed", "OpenService failed", "Service failed to start.",
                                "Service started.", "Failed to start service."};
const ActionTexts stopTexts = {"OpenSCManager failed.", "OpenService failed.", "Failed to stop service.",
                               "Service stopped.", "Failed to stop service."};
const ActionTexts pauseTexts = {"OpenSCManager failed.", "OpenService failed.", "Failed to pause service.",
                                "Service paused.", "Failed to pause service."};
const ActionTexts continueTexts = {"OpenSCManager failed.", "OpenService failed.", "Failed to continue service.",
                                   "Service running.", "Failed to continue service."};
const ActionTexts uninstallTexts = {"OpenSCManager failed.", nullptr, "DeleteService failed.", "Service deleted.",
                                    nullptr};
const ActionTexts verifyTexts = {"OpenSCManager failed", "Service uninstalled", nullptr, "Service installed.",
                                 nullptr};
const ActionTexts stateTexts = {"OpenSCManager failed", "OpenService failed", "Failed to get status of service.",
                                nullptr, nullptr};
const ActionTexts restartTexts = {nullptr, nullptr, "QueryServiceConfig failed", nullptr,
                                  "Service installed but not changed to restart when crash"};
// Every text is null, so an action that uses this row writes no events.
const ActionTexts silentTexts = {};

const char eventSourcePath[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%s";
const char errorHead[] = "%s error: %lu (%s)";
const char informationHead[] = "%s information:";

// An action's step without a text reports nothing.
void reportError(const char* source, const char* message)
{
    if (message)
        reportEvent(source, message, true, 0);
}

void reportInformation(const char* source, const char* message)
{
    if (message)
        reportEvent(source, message, false, 0);
}

// The service control manager and one service in it, opened together. A
// failure to open either is reported as an error event with the action's
// text for it.
struct OpenedService {
    OpenedService(const char* name, DWORD access, const ActionTexts& texts)
        : manager(openManager()), service(manager ? OpenServiceA(manager.get(), name, access) : nullptr)
    {
        if (!manager)
            reportError(name, texts.managerFailed);
        else if (!service)
            reportError(name, texts.serviceFailed);
    }
    // True only when the service handle is valid, which also means the manager opened.
    explicit operator bool() const { return service.valid(); }

    ServiceHandle manager;
    ServiceHandle service;
};

// Waits one second, then a second more while the service stays in the
// pending state, at most five times in a row without progress: a service that
// raises its check point is still at work (a stop that waits for many engines
// says so every second), and is given up on only after a minute in all. The
// state reached; 0 when a query fails.
DWORD waitWhilePending(SC_HANDLE service, DWORD pendingState)
{
    SERVICE_STATUS status;
    // One second passes before the first query, so a service that reaches its final state quickly
    // is seen without looping.
    Sleep(1000);
    if (!QueryServiceStatus(service, &status))
        return 0;
    int idle = 0;
    // For example, a service that stays pending and never raises its check point is given up on
    // after five idle waits, about six seconds in all. One that raises the check point every
    // second runs the full 60 waits, about 61 seconds.
    for (int waits = 0; waits < 60 && idle < 5 && status.dwCurrentState == pendingState; ++waits) {
        DWORD checkPoint = status.dwCheckPoint;
        Sleep(1000);
        if (!QueryServiceStatus(service, &status))
            return 0;
        // Only a strictly higher check point counts as progress; an equal one adds to the idle
        // count.
        idle = status.dwCheckPoint > checkPoint ? 0 : idle + 1;
    }
    // This may still be the pending state. Callers compare it with the final state they want and
    // report anything else as not done.
    return status.dwCurrentState;
}

void reportOutcome(const char* name, DWORD reached, DWORD wanted, const ActionTexts& texts)
{
    if (reached == wanted)
        reportInformation(name, texts.done);
    else
        reportError(name, texts.notDone);
}

// Sends a control and waits for the service to leave the pending state.
bool controlService(const char* name, DWORD control, DWORD pendingState, DWORD finalState, const ActionTexts& texts)
{
    OpenedService service(name, fullServiceAccess, texts);
    if (!service)
        return false;
    SERVICE_STATUS status;
    // ControlService fails if, for example, the service is not running or does not accept this
    // control. The refused text is then reported and no wait follows.
    if (!ControlService(service.service.get(), control, &status)) {
        reportError(name, texts.refused);
        return false;
    }
    DWORD reached = waitWhilePending(service.service.get(), pendingState);
    reportOutcome(name, reached, finalState, texts);
    return reached == finalState;
}

// Three actions of one kind after the same delay.
bool setFailureActions(SC_HANDLE service, SC_ACTION_TYPE type, DWORD delay, DWORD resetPeriod, char* command)
{
    // The service control manager applies the three actions to the first, second and later
    // failures, so all of them behave the same here.
    SC_ACTION actions[3];
    for (SC_ACTION& action : actions) {
        action.Type = type;
        action.Delay = delay;
    }
    // lpRebootMsg takes a non-const pointer, so the empty message is a writable local array.
    char noMessage[] = "";
    SERVICE_FAILURE_ACTIONSA failure = {};
    failure.dwResetPeriod = resetPeriod;
    failure.lpRebootMsg = noMessage;
    failure.lpCommand = command;
    // cActions must match the length of the array that lpsaActions points to.
    failure.cActions = 3;
    failure.lpsaActions = actions;
    return ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
}

// The service's failure actions, in a buffer grown once to the size that the
// first query asks for.
bool queryFailureActions(SC_HANDLE service, std::vector<BYTE>& buffer)
{
    DWORD needed = 0;
    // A query with no buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER and to fill in
    // needed. Any other failure ends the query.
    if (!QueryServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    // At least one byte is allocated, so data() never returns null.
    buffer.resize(needed ? needed : 1);
    return QueryServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(), needed, &needed);
}

void copyText(char* out, size_t room, const char* text)
{
    // A null text is copied as empty, and a longer text is cut to fit room including its
    // terminator.
    std::snprintf(out, room, "%s", text ? text : "");
}

} // namespace

void reportEvent(const char* source, const char* message, bool error, DWORD eventId)
{
    // The error is saved before FormatMessageA and RegisterEventSourceA run, since either of them
    // may change the thread's last error.
    lastReportedError = GetLastError();
    char systemText[64] = "";
    // One byte is held back, so the text is always terminated within the buffer.
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, lastReportedError,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), systemText, sizeof systemText - 1, nullptr) == 0)
        systemText[0] = '\0';
    // FormatMessageA ends its text with a line break, and this cuts the text at the first carriage
    // return.
    systemText[strcspn(systemText, "\r")] = '\0';

    EventSourceHandle eventSource(RegisterEventSourceA(nullptr, source));
    RefString head;
    if (error)
        head.format(errorHead, source, lastReportedError, systemText);
    else
        head.format(informationHead, source);
    // The head text is built even when the source cannot be registered, but then nothing is
    // written.
    if (!eventSource)
        return;
    // The event carries two insertion strings: the head with the source and error, then the
    // action's message.
    const char* strings[2] = {head.c_str(), message};
    ReportEventA(eventSource.get(), error ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0, eventId, nullptr, 2,
                 0, strings, nullptr);
}

bool installEventSource(const char* name, const char* messageFile)
{
    RefString path;
    path.format(eventSourcePath, name);
    RegistryKey key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The length includes the terminating null, as registry string values require.
    return RegSetValueExA(key.get(), "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(messageFile),
                          static_cast<DWORD>(std::strlen(messageFile) + 1)) == ERROR_SUCCESS &&
           RegSetValueExA(key.get(), "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                          sizeof types) == ERROR_SUCCESS;
}

bool installService(const char* name, const char* displayName, const char* commandLine, const char* account,
                    const char* password, bool automaticStart, bool errorControlNormal, bool interactive,
                    bool restartOnFailure)
{
    // The event source is registered with the command line as its message file. Its result is
    // ignored, and the install goes on either way.
    installEventSource(name, commandLine);
    ServiceHandle manager = openManager();
    if (!manager) {
        reportError(name, installTexts.managerFailed);
        return false;
    }
    DWORD type = SERVICE_WIN32_OWN_PROCESS | (interactive ? SERVICE_INTERACTIVE_PROCESS : 0);
    ServiceHandle service(CreateServiceA(manager.get(), name, displayName, fullServiceAccess, type,
                                         automaticStart ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
                                         errorControlNormal ? SERVICE_ERROR_NORMAL : SERVICE_ERROR_IGNORE,
                                         commandLine, nullptr, nullptr, nullptr, account, password));
    if (!service) {
        reportError(name, installTexts.refused);
        return false;
    }
    // Restarts after each failure with no delay.
    if (restartOnFailure) {
        char noCommand[] = "";
        setFailureActions(service.get(), SC_ACTION_RESTART, 0, 0, noCommand);
    }
    reportInformation(name, installTexts.done);
    return true;
}

bool setServiceStartType(const char* name, bool automatic)
{
    // The silent row means a failure to open writes no event; the caller only sees false.
    OpenedService service(name, fullServiceAccess, silentTexts);
    if (!service)
        return false;
    return ChangeServiceConfigA(service.service.get(), SERVICE_NO_CHANGE,
                                automatic ? SERVICE_AUTO_START : SERVICE_DEMAND_START, SERVICE_NO_CHANGE, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool startService(const char* name)
{
    OpenedService service(name, fullServiceAccess, startTexts);
    if (!service)
        return false;
    if (!StartServiceA(service.service.get(), 0, nullptr)) {
        reportError(name, startTexts.refused);
        return false;
    }
    // Success means the service left start pending and reached running, not just that
    // StartServiceA was accepted.
    DWORD reached = waitWhilePending(service.service.get(), SERVICE_START_PENDING);
    reportOutcome(name, reached, SERVICE_RUNNING, startTexts);
    return reached == SERVICE_RUNNING;
}

bool stopService(const char* name)
{
    return controlService(name, SERVICE_CONTROL_STOP, SERVICE_STOP_PENDING, SERVICE_STOPPED, stopTexts);
}

bool pauseService(const char* name)
{
    return controlService(name, SERVICE_CONTROL_PAUSE, SERVICE_PAUSE_PENDING, SERVICE_PAUSED, pauseTexts);
}

bool continueService(const char* name)
{
    return controlService(name, SERVICE_CONTROL_CONTINUE, SERVICE_CONTINUE_PENDING, SERVICE_RUNNING, continueTexts);
}

bool uninstallService(const char* name)
{
    OpenedService service(name, removalAccess, uninstallTexts);
    if (!service)
        return false;
    SERVICE_STATUS status;
    // Uninstall tries to stop the service first. A refused stop is reported, but the deletion
    // still goes ahead.
    if (ControlService(service.service.get(), SERVICE_CONTROL_STOP, &status))
        reportOutcome(name, waitWhilePending(service.service.get(), SERVICE_STOP_PENDING), SERVICE_STOPPED,
                      stopTexts);
    else
        reportError(name, stopTexts.refused);
    // DeleteService only marks the service for deletion; it is removed once its handles are
    // closed.
    if (!DeleteService(service.service.get())) {
        reportError(name, uninstallTexts.refused);
        return false;
    }
    reportInformation(name, uninstallTexts.done);
    return true;
}

bool verifyService(const char* name)
{
    // When the service cannot be opened, the action's serviceFailed text is written as an error
    // event and the result is false.
    if (!OpenedService(name, removalAccess, verifyTexts))
        return false;
    reportInformation(name, verifyTexts.done);
    return true;
}

// Its failures go to the event log like every other action's: a service has
// no console to print them on.
bool setServiceRestartOnFailure(const char* name, bool on)
{
    OpenedService service(name, fullServiceAccess, restartTexts);
    if (!service)
        return false;
    std::vector<BYTE> buffer;
    if (!queryFailureActions(service.service.get(), buffer)) {
        reportError(name, restartTexts.refused);
        return false;
    }
    // The buffer begins with a SERVICE_FAILURE_ACTIONSA structure whose pointers point into the
    // same buffer, so current is valid only while buffer lives.
    auto current = reinterpret_cast<SERVICE_FAILURE_ACTIONSA*>(buffer.data());
    // The existing reset period and command are kept, and the actions become three of the chosen
    // type after one second each.
    if (!setFailureActions(service.service.get(), on ? SC_ACTION_RESTART : SC_ACTION_NONE, 1000,
                           current->dwResetPeriod, current->lpCommand)) {
        reportError(name, restartTexts.notDone);
        return false;
    }
    return true;
}

DWORD queryServiceState(const char* name)
{
    OpenedService service(name, fullServiceAccess, stateTexts);
    // 0 stands for failure because every service state constant is nonzero; SERVICE_STOPPED is 1.
    if (!service)
        return 0;
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service.service.get(), &status)) {
        reportError(name, stateTexts.refused);
        return 0;
    }
    return status.dwCurrentState;
}

bool queryServiceConfig(const char* name, ServiceConfig* config)
{
    // The structure is zeroed first, so a failed open leaves empty texts and false flags.
    std::memset(config, 0, sizeof *config);
    OpenedService service(name, SERVICE_QUERY_CONFIG, silentTexts);
    if (!service)
        return false;
    DWORD needed = 0;
    // This call only asks for the size; its failure is expected and not checked.
    QueryServiceConfigA(service.service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    auto settings = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    // If this query fails, config stays zeroed but the function still returns true.
    if (QueryServiceConfigA(service.service.get(), settings, needed, &needed)) {
        copyText(config->binaryPath, sizeof config->binaryPath, settings->lpBinaryPathName);
        copyText(config->account, sizeof config->account, settings->lpServiceStartName);
        // Any start type other than automatic, such as demand or disabled, reads as false.
        config->automaticStart = settings->dwStartType == SERVICE_AUTO_START;
        config->interactive = (settings->dwServiceType & SERVICE_INTERACTIVE_PROCESS) != 0;
    }
    return true;
}

bool getOsVersion(bool* isNt, DWORD* major, DWORD* minor)
{
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    // A platform id of zero is treated as a failure, like a failed call.
    if (!GetVersionExA(&version) || version.dwPlatformId == 0)
        return false;
    *isNt = version.dwPlatformId == VER_PLATFORM_WIN32_NT;
    *major = version.dwMajorVersion;
    *minor = version.dwMinorVersion;
    return true;
}
