#pragma once
// The rest of a reply's body, read the way a caller of the client does.

#include "http/HttpClient.h"

#include <string>

inline std::string readBody(HttpClient& client)
{
    std::string body;
    char chunk[1000];
    for (int n; (n = client.read(chunk, sizeof chunk)) > 0;)
        body.append(chunk, n);
    return body;
}
