#pragma once
// The lines of the agent's replies as the tray reads them: one subdomain of a
// listing and one line of the log. Plain text in, plain values out, so that
// they also build on the host for their tests and fuzz target.

#include <string>

// One subdomain as the agent lists it.
struct DomainInfo {
    std::string name;
    bool active = false;
    std::string ipv4Text;
    bool validIp = false;
    bool error = false;  // listed with "ERR=": kept, shown nowhere
    bool ipv6On = false;
    bool ipv4On = false;
    std::string ipv6Text;
    std::string statusText;
};

// A listing line "name state ipmode ipv4 ipv6mode ipv6 STATUS=text" (or
// "ERR=text"), CR LF included or not. The line is cut in place; missing
// tokens count as empty texts.
DomainInfo parseDomainLine(char* line);

// A log line "number text" without its line end: the number as the C
// library's conversion reads it (held to the range of int) and the text
// after the first blank (empty when there is none).
void parseLogLine(const char* line, int& number, std::string& text);
