/*
 * Keeps the newest 40 log lines under statusLock, each stamped with its time and with a number
 * counting up from 1. appendLogSince lets a reader ask only for lines numbered above the last one
 * it has seen.
 */
#include "engine/AgentLog.h"

#include <cstring>
#include <ctime>

CriticalSection statusLock;

namespace {

LogList logList;
int logLineCount = 0;
int nextLogNumber = 1;
const int maxLogLines = 40;

}  // namespace

void appendLogLine(const RefString& message)
{
    RefString time = timeText(::time(nullptr));
    LockHold hold(statusLock);
    LogLine* line = new LogLine;
    line->number = nextLogNumber++;
    line->text.format("%.15s %s", time.c_str(), message.c_str());
    logList.append(line);
    // Once 40 lines are held, each new line pushes out the oldest, so the count stays at 40.
    if (logLineCount >= maxLogLines)
        delete logList.popFront();
    else
        ++logLineCount;
}

void appendLogSince(int n, RefString& out)
{
    LockHold hold(statusLock);
    for (LogLine* line = logList.first(); line; line = LogList::next(line)) {
        if (line->number > n)
            out.appendFormat("%d %s\r\n", line->number, line->text.c_str());
    }
}

RefString timeText(long long seconds)
{
    // The C library's ctime text is "Www Mmm dd hh:mm:ss yyyy\n"; on Windows
    // its buffer belongs to the calling thread.
    time_t value = static_cast<time_t>(seconds);
    const char* text = ctime(&value);
    if (!text || strlen(text) < 19)
        return RefString();
    // Skips the weekday and keeps "Mmm dd hh:mm:ss", which is 15 characters.
    return RefString(text + 4, 15);
}
