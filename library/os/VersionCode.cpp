/*
 * Maps the platform, version and product type that the system reports to the small code listed in
 * the header. Non-NT platforms go to windows9xCode. NT versions switch on the major number, and
 * 6.x is handed to nt6Code. Any combination that is not recognised gives 0. For example, NT 6.1
 * with product type 1 gives 12, and with any other type gives 11.
 */
#include "os/VersionCode.h"

namespace {

const unsigned platformNt = 2;
const unsigned productWorkstation = 1;

int windows9xCode(unsigned major, unsigned minor, const char* servicePack)
{
    if (major != 4)
        return 0;
    switch (minor) {
    case 0:
        return 2;
    case 10: // the second edition says " A " in its service-pack text
        // servicePack[0] is tested first, so an empty text is never read past its terminator. " A
        // " gives 4, while null or "" gives 3.
        return servicePack && servicePack[0] && servicePack[1] == 'A' ? 4 : 3;
    case 90:
        return 5;
    default:
        return 0;
    }
}

int nt6Code(unsigned minor, bool workstation)
{
    switch (minor) {
    case 0:
        return workstation ? 10 : 11;
    case 1: // servers of 6.1 share the code of 6.0 servers
        return workstation ? 12 : 11;
    case 2:
    case 3:
        return workstation ? 13 : 14;
    default:
        return 0;
    }
}

} // namespace

int windowsVersionCode(unsigned platformId, unsigned major, unsigned minor,
                       unsigned productType, const char* servicePack)
{
    if (platformId != platformNt)
        return windows9xCode(major, minor, servicePack);
    // Only product type 1 counts as a workstation. Any other type picks the server code in each
    // branch below.
    bool workstation = productType == productWorkstation;
    switch (major) {
    case 4:
        return 6;
    case 5:
        // Every 5.x minor other than 0 and 1 falls to 9.
        return minor == 0 ? 7 : minor == 1 ? 8 : 9;
    case 6:
        return nt6Code(minor, workstation);
    case 10:
        return minor == 0 ? (workstation ? 15 : 16) : 0;
    default:
        return 0;
    }
}
