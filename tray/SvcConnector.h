#pragma once
// The tray's client of the agent's administration protocol: one connection
// to 127.0.0.1 on the port that the agent publishes in the registry, opened
// on first use, kept across requests and opened again after a loss. Every
// request blocks the GUI thread. Each wait for the agent's bytes ends after
// the reply time-out: an agent that stops answering, or stops in the middle
// of a line or a listing, counts as a lost connection, so that requests and
// replies stay in step. So a request on an open connection that the agent
// leaves unanswered takes one time-out, and one that must connect first may
// take two: the greeting's wait, then the reply's. An agent that keeps
// sending a few bytes within each time-out holds the request longer.

#include "AdminReplies.h"

#include <memory>
#include <string>
#include <vector>

class AbSocket;

class ServiceConnector {
public:
    // Comfortably longer than the agent's slowest reply: deleting or stopping
    // a subdomain whose update is in flight waits up to 10 s for its engine
    // and then writes the registry.
    static constexpr int defaultReplyTimeoutMs = 30000;

    explicit ServiceConnector(int replyTimeoutMs = defaultReplyTimeoutMs);
    ~ServiceConnector();
    ServiceConnector(const ServiceConnector&) = delete;
    ServiceConnector& operator=(const ServiceConnector&) = delete;

    bool Connect();
    // Drops the connection, without a goodbye; the next request connects.
    void Close();
    // Sends one request line (with its CR LF) and reads the one-line reply.
    bool Request(const std::string& line);
    // On true the caller reads the records with NextDomain until it is false.
    bool ListDomains();
    // False at the end of the listing, and when the connection is lost in
    // the middle of it (then with the error text, and without the socket).
    bool NextDomain(std::unique_ptr<DomainInfo>& record);
    // An empty password keeps the one that the agent has stored.
    bool SetDomain(const DomainInfo& record, const std::string& password);
    bool DelDomain(const std::string& name);
    // Appends the log lines after the last one read.
    bool ReadLog(std::vector<std::string>& lines);

    // The text of the last failure, for the message boxes.
    const std::string& LastError() const { return lastError; }
    int NextLogIndex() const { return nextLogIndex; }
    bool Connected() const { return socket != nullptr; }

private:
    static constexpr int lineSize = 1023;

    int ReadLine(char* line);
    bool Fail(const char* error);
    bool Lost();

    std::unique_ptr<AbSocket> socket;
    int nextLogIndex = 0;
    std::string lastError;
    int replyTimeoutMs;
};
