// Prints the version code that getWindowsVersion gives this process and the
// machine-wide name of "x", so that a test can run it under the Windows
// versions that Wine can pretend to be.
#include "os/OsHelpers.h"

#include <cstdio>

int main()
{
    char name[64];
    machineObjectName(name, sizeof name, "x");
    printf("%d %s", getWindowsVersion(), name);
    return 0;
}
