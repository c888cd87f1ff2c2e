#pragma once
// The agent's in-memory log: the newest 40 numbered lines, and the one lock
// over the log and every subdomain's display texts.

#include "strings/IntrusiveList.h"
#include "strings/RefString.h"
#include "win/CriticalSection.h"

struct LogLine {
    LogLine* previous = nullptr;
    LogLine* next = nullptr;
    int number = 0;
    RefString text;  // the 15-character time, a blank, the message
};

using LogList = IntrusiveList<LogLine>;

// Guards the log and the display texts of every subdomain, for the life of
// the process.
extern CriticalSection statusLock;

// Appends a line "%.15s %s" with the current time, numbered from 1 for the
// life of the process; the oldest is dropped beyond 40.
void appendLogLine(const RefString& message);
// Appends every kept line numbered above n as "%d %s\r\n".
void appendLogSince(int n, RefString& out);
// The 15 characters of month, day and time of a ctime text.
RefString timeText(long long seconds);
