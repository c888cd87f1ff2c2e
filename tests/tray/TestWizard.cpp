// Stands in for the setup program "wizard.exe" that the tray starts: writes
// its command line and current directory, one a line, to the file named by
// NIMB_WIZARD_RECORD.

#include <windows.h>

#include <cstdio>

int main()
{
    char record[MAX_PATH] = "";
    char folder[MAX_PATH] = "";
    if (!GetEnvironmentVariableA("NIMB_WIZARD_RECORD", record, sizeof record))
        return 1;
    GetCurrentDirectoryA(sizeof folder, folder);
    FILE* out = std::fopen(record, "w");
    if (!out)
        return 1;
    std::fprintf(out, "%s\n%s\n", GetCommandLineA(), folder);
    std::fclose(out);
    return 0;
}
