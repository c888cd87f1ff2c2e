#pragma once
// The version code of getWindowsVersion from the fields that the system
// reports (platform identifier, major and minor version, product type and
// service-pack text).

// 0 unknown; 2 Windows 95, 3 Windows 98, 4 Windows 98 SE, 5 Windows Me;
// 6 NT 4, 7 2000, 8 XP, 9 other 5.x; 10 Vista, 11 Server 2008 (and 2008 R2),
// 12 Windows 7, 13 Windows 8 or 8.1, 14 their servers, 15 Windows 10, 16 its servers.
int windowsVersionCode(unsigned platformId, unsigned major, unsigned minor,
                       unsigned productType, const char* servicePack);
