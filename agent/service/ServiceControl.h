#pragma once
// nimbagent as the Windows service "TarvoDDNS": its entry, its control
// handler and the states it reports; and the command words of its console.

#include <windows.h>

extern const char serviceName[];        // "TarvoDDNS"
extern const char serviceDisplayName[];

int dispatchCommand(const char* programPath, const char* word);

void WINAPI serviceMain(DWORD argc, LPSTR* argv);
void WINAPI serviceCtrlHandler(DWORD control);
bool reportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint);

void serviceRun();
void serviceStop();
void servicePause();
void serviceContinue();
