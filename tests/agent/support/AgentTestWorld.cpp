/*
 * Gives the tests access to the agent's world. They can read and clear the agent's registry key,
 * either directly or through reg.exe output. They can read log files of the netns-run world and
 * write the test provider's control file. They can also run the administration server or
 * nimbagent.exe and wait for the port it publishes. Both ServerThread and AgentProcess poll for a
 * published port before the tests connect to it.
 */
#include "AgentTestWorld.h"

#include "admin/AdminServer.h"
#include "ChildProcess.h"

#include <cstdlib>
#include <fstream>
#include <vector>

const char agentSubkey[] = "Software\\Tarvo\\DDNS";
const char agentRegPath[] = "HKLM\\Software\\Tarvo\\DDNS";

namespace {

DWORD publishedPort()
{
    DWORD port = 0;
    DWORD size = sizeof port;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, agentSubkey, "AdminPort", RRF_RT_REG_DWORD, nullptr, &port, &size) != 0)
        return 0;
    return port;
}

} // namespace

void clearAgentKey()
{
    // A key that is missing makes both calls fail, and their results are not checked.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, agentSubkey);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, agentSubkey);
}

namespace {

std::string regPath(const std::string& domain)
{
    return "\"" + std::string(agentRegPath) + (domain.empty() ? "" : "\\" + domain) + "\"";
}

} // namespace

RegValue regQueryValue(const std::string& domain, const char* name)
{
    // reg.exe prints a line such as "    AdminPort    REG_DWORD    0x1f90". The search finds the
    // name between runs of four spaces, the type starting at "REG_", and the data after the spaces
    // up to the line end.
    ChildResult r = runChild("reg query " + regPath(domain) + " /v " + name);
    RegValue value;
    size_t at = r.out.find(std::string("    ") + name + "    ");
    if (r.exitCode != 0 || at == std::string::npos)
        return value;
    size_t type = r.out.find("REG_", at);
    size_t typeEnd = r.out.find(' ', type);
    size_t data = r.out.find_first_not_of(' ', typeEnd);
    size_t dataEnd = r.out.find_first_of("\r\n", data);
    value.type = r.out.substr(type, typeEnd - type);
    value.data = r.out.substr(data, dataEnd - data);
    return value;
}

bool regKeyExists(const std::string& domain)
{
    return runChild("reg query " + regPath(domain)).exitCode == 0;
}

std::string namespaceFile(const char* variable)
{
    const char* path = std::getenv(variable);
    // Wine shows the Unix root as drive Z:, so a Unix path becomes visible to Windows programs
    // with this prefix.
    return path ? std::string("Z:") + path : std::string();
}

std::vector<std::string> namespaceLines(const char* variable)
{
    std::ifstream file(namespaceFile(variable));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

int linesHolding(const char* variable, const std::vector<std::string>& texts, size_t from)
{
    std::vector<std::string> lines = namespaceLines(variable);
    int count = 0;
    // A line counts when it holds every text, so an empty list counts every line. A missing file
    // gives 0.
    for (size_t i = from; i < lines.size(); ++i) {
        bool all = true;
        for (const std::string& text : texts)
            all = all && lines[i].find(text) != std::string::npos;
        count += all;
    }
    return count;
}

int providerLines(const std::vector<std::string>& texts)
{
    return linesHolding("NIMB_PROVIDER_LOG", texts);
}

void setProviderControls(const std::string& json)
{
    std::string control = namespaceFile("NIMB_PROVIDER_CONTROL");
    // The file is written whole under another name and then renamed over the control file, so the
    // provider never reads a partly written object.
    std::ofstream(control + ".new") << json;
    MoveFileExA((control + ".new").c_str(), control.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool ServerThread::start()
{
    thread = std::thread([this] { result = runAdminServer(); });
    // Waits for the server's `adminPort` to become non-zero. The server sets it once it listens.
    return eventually([] { return adminPort != 0; });
}

int ServerThread::stop()
{
    // The joinable check makes a second stop, such as the one in the destructor, just return the
    // stored result. `result` stays -2 when the server never ran.
    if (thread.joinable()) {
        requestAdminServerStop();
        thread.join();
    }
    return result;
}

ServerThread::~ServerThread()
{
    stop();
}

bool AgentProcess::start(const std::string& arguments)
{
    kill();
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, agentSubkey, 0, KEY_SET_VALUE, &key) == 0) {
        // Deleting the old port first means a value left by an earlier run cannot be taken as this
        // run's port.
        RegDeleteValueA(key, "AdminPort");
        RegCloseKey(key);
    }
    if (!process.start("\"" + programFolder() + "nimbagent.exe\" " + arguments))
        return false;
    bool published = eventually([this] {
        adminPort = static_cast<int>(publishedPort());
        // The wait also ends when the process ends without publishing a port. In that case start
        // returns false.
        return adminPort != 0 || process.ended(0);
    });
    return published && adminPort != 0;
}

void AgentProcess::kill()
{
    process.end();
    adminPort = 0;
}
