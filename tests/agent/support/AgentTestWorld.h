#pragma once
// The agent as tests meet it: its registry key, the administration server on
// a thread of the test program, and nimbagent.exe as a console process.

#include "AgentWaits.h"
#include "ChildProcess.h"

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

// The agent's key below HKEY_LOCAL_MACHINE, and the same for reg.exe.
extern const char agentSubkey[];
extern const char agentRegPath[];

// Polls a condition every 50 ms until it holds, for up to the time given.
template <class Condition>
bool eventually(Condition condition, int milliseconds = quickStepMs)
{
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (condition())
            return true;
        Sleep(50);
    }
    return condition();
}

// Removes the agent's key with everything below it.
void clearAgentKey();

// One value of a subdomain's subkey (of the agent's key itself for an empty
// name) as Wine's reg.exe shows it; empty texts when it is missing.
struct RegValue {
    std::string type;  // "REG_SZ", "REG_DWORD", ...
    std::string data;  // as printed: "0x1", or the text
};
RegValue regQueryValue(const std::string& domain, const char* name);
bool regKeyExists(const std::string& domain);

// A scratch file of the netns-run world, named by the environment variable,
// as Windows programs see it; "" outside such a world.
std::string namespaceFile(const char* variable);
// The lines of such a file, and how many of them, from the given one on, hold
// every one of the given texts.
std::vector<std::string> namespaceLines(const char* variable);
int linesHolding(const char* variable, const std::vector<std::string>& texts, size_t from = 0);

// The test provider of the world (tests/tools/provider.py): the lines of its
// log that hold every text given, and its controls (a JSON object), replaced
// as its documentation asks: another file, then a rename.
int providerLines(const std::vector<std::string>& texts);
void setProviderControls(const std::string& json);

// runAdminServer on a thread of its own; once per process, as the server
// cannot run twice in one process.
class ServerThread {
public:
    // Starts the server and waits until it listens; false when it does not.
    bool start();
    // Requests the stop and waits for the server's result.
    int stop();
    ~ServerThread();

private:
    std::thread thread;
    int result = -2;
};

// nimbagent.exe started from the test program's folder.
class AgentProcess {
public:
    ~AgentProcess() { kill(); }
    // Starts the agent and waits for the port that it publishes.
    bool start(const std::string& arguments = "");
    void kill();
    int port() const { return adminPort; }
    DWORD id() const { return process.id(); }

private:
    TestProcess process;
    int adminPort = 0;
};
