#pragma once
// Service-management actions behind nimbagent's command words, and the
// agent's reporting to the Application event log. Each action reports its
// outcome as an event under the service's name.

#include <windows.h>

bool installService(const char* name, const char* displayName, const char* commandLine, const char* account,
                    const char* password, bool automaticStart, bool errorControlNormal, bool interactive,
                    bool restartOnFailure);
bool setServiceStartType(const char* name, bool automatic);
bool startService(const char* name);
bool stopService(const char* name);
bool uninstallService(const char* name);
bool verifyService(const char* name);
bool installEventSource(const char* name, const char* messageFile);
void reportEvent(const char* source, const char* message, bool error, DWORD eventId);

// The last error code that reportEvent read.
extern DWORD lastReportedError;

// Actions that nothing in the agent calls.
struct ServiceConfig {
    char binaryPath[256];
    char account[256];
    bool automaticStart;
    bool interactive;
    char reservedA[64];
    char reservedB[64];
};

bool setServiceRestartOnFailure(const char* name, bool on);
DWORD queryServiceState(const char* name);
bool pauseService(const char* name);
bool continueService(const char* name);
bool queryServiceConfig(const char* name, ServiceConfig* config);
bool getOsVersion(bool* isNt, DWORD* major, DWORD* minor);
