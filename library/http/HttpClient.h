#pragma once
// One HTTP/1.0 request per object: URL, connection (direct, through a proxy,
// with TLS for https), request head and form body, status line and header
// block. The caller then reads the body until the server closes.

#include "http/HttpText.h"
#include "strings/IntrusiveList.h"
#include "strings/RefString.h"

#include <cstdint>

class AbSocket;
class AbSocketSsl;
class TarvoSsl;

// The process-wide TLS library object as the client sees it; the TLS
// library's own start-up sets it.
extern TarvoSsl* httpTlsLibrary;

struct FormField {
    FormField* next = nullptr;
    FormField* previous = nullptr;
    RefString name;  // after multipartLength, the field's ready part text
    RefString value; // for a file field, the file's path
    bool isFile = false;
    int32_t size = 0; // the file's size when added, else the value's length
};

using FormFieldList = IntrusiveList<FormField>;

class HttpClient {
public:
    static constexpr int get = 0;
    static constexpr int post = 1;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // An already connected socket instead of a new connection; the client
    // closes it at destruction unless it is taken back first (null here, or
    // detachSocket).
    void setSocket(AbSocket* connection);
    AbSocket* detachSocket();
    void setExtraHeaders(const RefString& lines); // each line ends in CR LF
    void setCredentials(const char* user, const char* password);
    void setProxy(const char* host, int port);

    // True only for status 200 with the header block read whole.
    bool execute(const char* url);
    int read(char* buffer, int count);
    int readLine(char* buffer, int size);

    bool addField(const char* name, const char* value, bool isFile);
    // fields: null-terminated texts "name=value".
    bool executeWithFields(int requestMethod, const char* url, const char* const* fields);
    void encodeFields(RefString& text);
    int multipartLength();
    bool sendMultipart();
    bool sendBody(const char* data, int length);

private:
    const char* parseUrl(const char* url, RefString& host, int& port);
    RefString requestHead(const char* fixedUrl, const char* path, const RefString& host, RefString& body);
    void appendCredentials(RefString& head);
    bool sendRequestBody(const RefString& body);
    bool connect(const char* host, int port);
    bool openConnection(AbSocketSsl& connection, const char* host, int port);
    bool openTunnel(AbSocket& connection, const char* host, int port);
    bool secureGivenSocket(const char* host);
    bool startTls(AbSocketSsl& connection, const char* host);
    bool sendPart(FormField& field);
    bool sendFileContent(FormField& field);

    FormFieldList formFields;
    AbSocket* socket = nullptr;
    RefString proxyHost;
    int proxyPort = 0;
    RefString credentials;
    RefString extraHeaders;
    bool hasFile = false;
    bool verifyServer = true;
    bool https = false;
    const char* protocol = "HTTP/1.0";

public:
    // Read by the caller after execute.
    RefString lastError;
    int method = get;
    RefString responseHeaders;
    int status = -1; // -1 until a status line was parsed

private:
    char boundary[boundarySize];
};

// One request whose connection is handed to the caller at the start of the
// body; the caller closes and deletes it. Null when the request failed.
AbSocket* httpRequest(int method, const char* url, const char* const* fields);
