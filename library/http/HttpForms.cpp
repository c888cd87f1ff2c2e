// The form side of the client: fields, their urlencoded and multipart forms.
#include "http/HttpClient.h"

#include "os/OsHelpers.h"
#include "sockets/AbSocket.h"

#include <cstdio>
#include <cstring>

// Adds one field at the end of the list and fixes its size now, for Content-Length: a value's byte
// length, or for a file the size that directorySize reports, narrowed to 32 bits. A missing file
// adds nothing and leaves the path in lastError. A file field sets hasFile, which makes execute
// send a multipart POST and refuse a GET.
bool HttpClient::addField(const char* name, const char* value, bool isFile)
{
    int32_t size = static_cast<int32_t>(std::strlen(value));
    if (isFile) {
        if (!fileExists(value)) {
            lastError.format(httpError::missingFile, value);
            return false;
        }
        size = static_cast<int32_t>(directorySize(value));
        hasFile = true;
    }
    auto* field = new FormField;
    field->name = name;
    field->value = value;
    field->isFile = isFile;
    field->size = size;
    formFields.append(field);
    return true;
}

bool HttpClient::executeWithFields(int requestMethod, const char* url, const char* const* fields)
{
    method = requestMethod;
    // A null array means no fields. Each text is split at its first '=', so "a=b=c" gives name "a"
    // and value "b=c", and a text without '=' becomes a name with an empty value.
    for (; fields && *fields; ++fields) {
        const char* equals = std::strchr(*fields, '=');
        RefString name = equals ? RefString(*fields, static_cast<int>(equals - *fields)) : RefString(*fields);
        addField(name.c_str(), equals ? equals + 1 : "", false);
    }
    return execute(url);
}

AbSocket* httpRequest(int method, const char* url, const char* const* fields)
{
    HttpClient client;
    // On success the socket is detached before the client's destructor runs, so it reaches the
    // caller still open at the start of the body. On failure the destructor closes and deletes it.
    return client.executeWithFields(method, url, fields) ? client.detachSocket() : nullptr;
}

// Consumes the list: each field is deleted once it is written, so the text can be built only once
// per request. Names go in as they are and only values are encoded. For example, fields a="x y"
// and b="1" append "a=x+y&b=1" after whatever text already holds, such as the "?" of a query.
void HttpClient::encodeFields(RefString& text)
{
    bool first = true;
    while (FormField* field = formFields.popFront()) {
        if (!first)
            text.append("&");
        first = false;
        text += field->name;
        text.append("=");
        appendFormValue(text, field->value.c_str(), field->value.length());
        delete field;
    }
}

// Turns every field's name into its ready part text and counts the body.
int HttpClient::multipartLength()
{
    // Must run before sendMultipart, which sends each field's name as its whole part text.
    int total = 0;
    for (FormField* field = formFields.first(); field; field = FormFieldList::next(field)) {
        RefString part;
        if (field->isFile) {
            part.format("--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
                        "Content-type: application/octet-stream\r\n\r\n",
                        boundary, field->name.c_str(), field->value.c_str());
            // A file part adds the file's size and the CR LF that sendPart sends after the
            // content. A plain part's text already holds its value and CR LF.
            total += part.length() + field->size + 2;
        } else {
            part.format("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n", boundary,
                        field->name.c_str(), field->value.c_str());
            total += part.length();
        }
        field->name = part;
    }
    // The closing line is "--", the boundary, "--" and CR LF, which is strlen(boundary) + 6 bytes.
    return total + static_cast<int>(std::strlen(boundary)) + 6;
}

bool HttpClient::sendMultipart()
{
    // Each field is deleted whether or not its part went out. After a failure, the remaining
    // fields stay in the list for the destructor.
    while (FormField* field = formFields.popFront()) {
        bool sent = sendPart(*field);
        delete field;
        if (!sent)
            return false;
    }
    RefString closing;
    closing.format("--%s--\r\n", boundary);
    return sendBody(closing.c_str(), closing.length());
}

bool HttpClient::sendPart(FormField& field)
{
    if (!sendBody(field.name.c_str(), field.name.length()))
        return false;
    if (!field.isFile)
        return true;
    if (!sendFileContent(field))
        return false;
    sendBody("\r\n", 2);
    return true;
}

// Exactly the size announced in Content-Length: a file that grew since it
// was added is cut there, one that shrank fails the request.
bool HttpClient::sendFileContent(FormField& field)
{
    FILE* file = std::fopen(field.value.c_str(), "rb");
    if (!file) {
        lastError.format(httpError::fileNotOpened, field.value.c_str());
        return false;
    }
    char chunk[3000];
    int32_t left = field.size;
    bool sent = true;
    // Stops when the announced size is sent, a send fails, or fread returns 0 on a shrunken or
    // unreadable file, which counts as failure. For example, a size of 7000 is sent as 3000, 3000
    // and 1000 bytes.
    while (sent && left > 0) {
        size_t want = left < static_cast<int32_t>(sizeof chunk) ? static_cast<size_t>(left) : sizeof chunk;
        size_t got = std::fread(chunk, 1, want, file);
        sent = got > 0 && sendBody(chunk, static_cast<int>(got));
        left -= static_cast<int32_t>(got);
    }
    std::fclose(file);
    if (!sent)
        lastError = httpError::fileSendFailed;
    return sent;
}

// Sends all of it: a short send is no success.
bool HttpClient::sendBody(const char* data, int length)
{
    for (int sent = 0; sent < length;) {
        // A result below 1, including 0, counts as failure, so a socket that takes nothing cannot
        // keep the loop going. With no socket the send fails at once.
        int result = socket ? socket->sendRaw(data + sent, length - sent, 0) : -1;
        if (result < 1) {
            lastError = httpError::sendFailed;
            return false;
        }
        sent += result;
    }
    return true;
}
