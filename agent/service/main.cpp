// nimbagent's entry: the service name runs the service, one command word
// manages the service, and no argument (or two or more) runs the
// administration server in the console.

#include "admin/AdminServer.h"
#include "service/ServiceControl.h"

#include <windows.h>

#include <vector>

namespace {

// The full path of the program's own file, however long it is: a path cut
// to a fixed buffer would be installed as the service's command.
std::vector<char> programPath()
{
    std::vector<char> path(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size() || path.size() >= 0x8000) {
            path.resize(n + 1);
            path[n] = '\0';
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2)
        return dispatchCommand(programPath().data(), argv[1]);
    return runAdminServer();
}
