#pragma once
// nimbagent as the Windows service "TarvoDDNS": its entry, its control
// handler and the states it reports; and the command words of its console.

#include <windows.h>

extern const char serviceName[];        // "TarvoDDNS"
extern const char serviceDisplayName[];

int dispatchCommand(const char* programPath, const char* word);

void WINAPI serviceMain(DWORD argc, LPSTR* argv);
void WINAPI serviceCtrlHandler(DWORD control);
// The service-specific exit code goes with ERROR_SERVICE_SPECIFIC_ERROR.
bool reportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint, DWORD specificExitCode = 0);

// Reports the service running and runs the administration server; returns
// the run's service-specific exit code, 0 when there is none to report.
DWORD serviceRun();
void serviceStop();
void servicePause();
void serviceContinue();
