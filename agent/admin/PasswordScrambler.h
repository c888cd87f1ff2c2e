#pragma once
// The form in which subdomain passwords are kept in the registry. The salted
// form is "x", the salt and one 8-digit hex word per four password bytes,
// ending with a word that holds the remaining bytes (possibly none). The
// older, unsalted form has no mark and no salt; it is still read.

#include "strings/RefString.h"

RefString scramblePassword(const char* password);
RefString scramblePasswordUnsalted(const char* password);
RefString unscramblePassword(const char* text);
RefString unscramblePasswordUnsalted(const char* text);
