/*
 * Test doubles and helpers for the engine tests, shared between the engine's thread and the test's
 * thread under mutexes and condition variables. RecordingObserver turns each engine callback into
 * a text entry that tests drain with take or wait for with awaitCall. SteppedClock holds the
 * engine at each time read until the test answers it, which lets a test drive the loop one pass at
 * a time until freeRun lets it go. The provider functions steer a fake DDNS provider through a
 * control file and read back its event log, both named by environment variables. The thread
 * helpers poll by id whether a thread still runs.
 */
#include "EngineWorld.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace std::chrono_literals;

RecordingObserver::~RecordingObserver() = default;

// Every callback passes through here. After markDead the entry is dropped and counted instead, and
// the false return lets onLog skip its throw. notify_all wakes awaitCall.
bool RecordingObserver::record(const std::string& entry)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (dead) {
        ++lateCalls;
        return false;
    }
    calls.push_back(entry);
    changed.notify_all();
    return true;
}

void RecordingObserver::onIPv4Updated(uint32_t address)
{
    record("ipv4:" + ipv4Text(address));
}

void RecordingObserver::onIPv6Updated(const uint8_t* address)
{
    // inet_ntop reads the 16 bytes at address, and 50 characters leave room for the longest IPv6
    // text.
    char text[50] = "";
    inet_ntop(AF_INET6, address, text, sizeof text);
    record(std::string("ipv6:") + text);
}

void RecordingObserver::onError(const RefString& text)
{
    record(std::string("error:") + text.c_str());
}

void RecordingObserver::onLog(const RefString& text)
{
    // The throw comes only after the line is recorded, so a test waiting for that line with
    // awaitCall still sees it.
    if (record(std::string("log:") + text.c_str()) && !throwOnLog.empty() && throwOnLog == text.c_str())
        throw std::runtime_error("observer refuses the line");
}

bool RecordingObserver::getLocalIPv4(uint32_t* address)
{
    {
        // The lock covers only the dead check and is released before the default lookup runs.
        std::lock_guard<std::mutex> hold(mutex);
        if (dead) {
            ++lateCalls;
            return false;
        }
    }
    // The value 0 means the default observer's lookup is used, INADDR_NONE means a failed lookup,
    // and any other value is handed back as it stands.
    if (localAddress == 0)
        return DdnsUpdaterObserver::getLocalIPv4(address);
    if (localAddress == INADDR_NONE)
        return false;
    *address = localAddress;
    return true;
}

std::vector<std::string> RecordingObserver::take()
{
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<std::string> taken;
    // Swapping leaves the list empty, so each take returns only the entries recorded since the
    // last one.
    taken.swap(calls);
    return taken;
}

bool RecordingObserver::awaitCall(const std::string& entry, int milliseconds)
{
    std::unique_lock<std::mutex> hold(mutex);
    // Only entries not yet taken are searched. The predicate runs again after each notify from
    // record.
    return changed.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] {
        for (const std::string& call : calls) {
            if (call == entry)
                return true;
        }
        return false;
    });
}

void RecordingObserver::markDead()
{
    std::lock_guard<std::mutex> hold(mutex);
    dead = true;
}

int RecordingObserver::callsAfterDeath()
{
    std::lock_guard<std::mutex> hold(mutex);
    return lateCalls;
}

int32_t SteppedClock::now()
{
    std::unique_lock<std::mutex> hold(mutex);
    // Recording the reading thread is what lets engineThread name the engine's thread once it has
    // read the time.
    thread = GetCurrentThreadId();
    if (running)
        return time;
    reading = true;
    // Clearing answered keeps an earlier answer from ending this read. The read waits for a new
    // answer or for freeRun.
    answered = false;
    changed.notify_all();
    changed.wait(hold, [&] { return answered || running; });
    reading = false;
    return time;
}

void SteppedClock::wait(void* wakeEvent, uint32_t milliseconds)
{
    bool real;
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Every wait is logged with its length, whether or not it is real.
        waitTimes.push_back(milliseconds);
        real = running;
    }
    // Outside a free run the wake is only taken, as the real wait would.
    DWORD result = WaitForSingleObject(wakeEvent, real ? milliseconds : 0);
    std::lock_guard<std::mutex> hold(mutex);
    // Tells lastWaitWoken whether the wake event, and not the timeout, ended the wait.
    woken = result == WAIT_OBJECT_0;
}

bool SteppedClock::awaitRead(int milliseconds)
{
    std::unique_lock<std::mutex> hold(mutex);
    // True once the engine is blocked in now with no answer yet.
    return changed.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return reading && !answered; });
}

void SteppedClock::answer(int32_t value)
{
    std::lock_guard<std::mutex> hold(mutex);
    time = value;
    answered = true;
    changed.notify_all();
}

// Answers the read the loop is blocked in, then extraReads more reads with the same value, and
// waits for the next unanswered read. It is true only when the pass is over and the loop is back
// at its top. For example, pass(start, 1) answers two reads.
bool SteppedClock::pass(int32_t value, int extraReads)
{
    if (!awaitRead())
        return false;
    answer(value);
    for (int i = 0; i < extraReads; ++i) {
        if (!awaitRead())
            return false;
        answer(value);
    }
    return awaitRead();
}

void SteppedClock::freeRun()
{
    std::lock_guard<std::mutex> hold(mutex);
    // Releases any read now blocked and all later ones: now then returns the last answered time at
    // once, and wait waits for real.
    running = true;
    changed.notify_all();
}

std::vector<uint32_t> SteppedClock::waits()
{
    std::lock_guard<std::mutex> hold(mutex);
    return waitTimes;
}

bool SteppedClock::lastWaitWoken()
{
    std::lock_guard<std::mutex> hold(mutex);
    return woken;
}

DWORD SteppedClock::engineThread()
{
    std::lock_guard<std::mutex> hold(mutex);
    return thread;
}

namespace provider {

namespace {

// The provider's files, as a Windows program reaches them.
std::string windowsPath(const char* variable)
{
    const char* path = getenv(variable);
    // A missing variable means the tests run outside the provider's environment.
    if (!path)
        throw std::runtime_error(std::string("not inside netns-run --provider: no ") + variable);
    return std::string("Z:") + path;
}

// events skips the log lines before this index. mark sets it.
size_t markedLines = 0;

std::vector<std::string> allLines()
{
    // A log file that cannot be opened yields no lines.
    std::ifstream file(windowsPath("NIMB_PROVIDER_LOG"));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line))
        lines.push_back(line);
    return lines;
}

}  // namespace

void control(const std::string& json)
{
    std::string path = windowsPath("NIMB_PROVIDER_CONTROL");
    // The controls are written to a side file and then moved over the old ones, so they are
    // replaced whole rather than rewritten in place.
    std::string staged = path + ".new";
    {
        std::ofstream file(staged, std::ios::trunc);
        file << json;
    }
    if (!MoveFileExA(staged.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        throw std::runtime_error("cannot replace the provider's controls");
}

void mark()
{
    markedLines = allLines().size();
}

std::vector<std::string> events(const std::string& holding)
{
    std::vector<std::string> lines = allLines();
    std::vector<std::string> found;
    for (size_t i = markedLines; i < lines.size(); ++i) {
        // An empty holding takes every line after the mark.
        if (holding.empty() || lines[i].find(holding) != std::string::npos)
            found.push_back(lines[i]);
    }
    return found;
}

std::string field(const std::string& line, const std::string& key)
{
    // Finds the value by text search, not by parsing. For example, field("{\"rcode\": 5}",
    // "rcode") gives "5", and a missing key gives "".
    std::string marker = "\"" + key + "\": ";
    size_t at = line.find(marker);
    if (at == std::string::npos)
        return "";
    at += marker.size();
    if (line[at] != '"')
        return line.substr(at, line.find_first_of(",}", at) - at);
    std::string value;
    for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            value += line[i];
            continue;
        }
        char escaped = line[++i];
        if (escaped == 'u' && i + 4 < line.size()) {
            value += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
            i += 4;
        } else {
            value += escaped == 'r' ? '\r' : escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
        }
    }
    return value;
}

}  // namespace provider

std::string ipv4Text(uint32_t address)
{
    char text[16] = "";
    // The address bytes are read in memory order. 16 characters fit the longest dotted quad and
    // its terminator.
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

bool threadEnds(DWORD id, int milliseconds)
{
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    // When no handle can be opened, as for an id with no thread, the thread counts as ended.
    if (!thread)
        return true;
    bool ended = WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

bool threadRuns(DWORD id)
{
    // A zero timeout polls without waiting.
    return !threadEnds(id, 0);
}
