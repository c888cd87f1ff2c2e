#pragma once
// Reading the route table that "route print" writes.

#include <cstdint>

// The interface address for the destination from the text of a route table
// (lines ended by CR LF; a last chunk without CR is not looked at). The
// first line whose netmask takes the destination to the line's own
// destination decides; else the last default route. The text is cut up in
// place. False when no line qualifies.
bool findRouteInterface(char* text, uint32_t destination, uint32_t* address);
