/*
 * Drives real windows from tests as a person would: the main thread pumps its queue while the
 * person's steps run on a second thread, find windows by class and caption, read texts and list
 * items, and post clicks and keys. pumpWaiting is the one pump under actAsPerson, countMessages
 * and pumpMessages; it hands keys to IsDialogMessageA of each message's root window, swallows
 * WM_QUIT into quitSeen and can count one kind of message. MessageBoxRecorder swaps showMessageBox
 * for record while it lives, and its lock guards the calls and queued answers that both threads
 * touch.
 */
#include "GuiHarness.h"

#include "Toolkit.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Set when the pump swallows a WM_QUIT, so the pump keeps running after it; it stays set until
// clearQuitRequest.
bool quitSeen = false;

struct MessageCount {
    HWND window;
    UINT message;
    int seen = 0;
};

// Drains the queue without blocking; a message is counted before the WM_QUIT check, so a counted
// WM_QUIT is counted too.
void pumpWaiting(MessageCount* count = nullptr)
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (count && message.hwnd == count->window && message.message == count->message)
            ++count->seen;
        if (message.message == WM_QUIT) {
            quitSeen = true;
            continue;
        }
        // Thread messages have no window and skip dialog handling; otherwise Tab, arrows and Enter
        // act through the root window as they do in a dialog.
        HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
        if (root && IsDialogMessageA(root, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

struct WindowSearch {
    const char* windowClass;
    const char* caption;
    HWND found = nullptr;
};

// Returning FALSE stops EnumWindows at the first match, and EnumWindows then returns FALSE, which
// is what waitForWindow tests.
BOOL CALLBACK matchWindow(HWND window, LPARAM lParam)
{
    WindowSearch& search = *reinterpret_cast<WindowSearch*>(lParam);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char name[256] = "";
    GetClassNameA(window, name, sizeof name);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window) || lstrcmpA(name, search.windowClass) != 0)
        return TRUE;
    if (search.caption && textOf(window) != search.caption)
        return TRUE;
    search.found = window;
    return FALSE;
}

} // namespace

bool actAsPerson(const std::function<void()>& person, const std::function<void()>& gui, int milliseconds)
{
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The steps start before gui runs, so gui may block in a modal loop while they go on.
    std::thread steps([&] {
        person();
        SetEvent(done);
    });
    if (gui)
        gui();
    DWORD start = GetTickCount();
    bool finished = false;
    while (!finished && GetTickCount() - start < static_cast<DWORD>(milliseconds)) {
        // Wakes when the manual-reset event is signalled or input arrives, or after 100 ms; it
        // pumps even after the last wake, draining what the final steps posted.
        DWORD woke = MsgWaitForMultipleObjects(1, &done, FALSE, 100, QS_ALLINPUT);
        finished = woke == WAIT_OBJECT_0;
        pumpWaiting();
    }
    if (!finished) {
        // Steps that hang on a window cannot be ended safely: the test ends.
        std::fprintf(stderr, "the person's steps did not end within %d ms\n", milliseconds);
        // A hung steps thread cannot be joined, and destroying it unjoined ends the program
        // anyway.
        std::abort();
    }
    steps.join();
    CloseHandle(done);
    return finished;
}

// Never returns early: it pumps in 20 ms slices for the whole time and counts only queued
// messages, so a 5 s timer over 6500 ms gives 1.
int countMessages(HWND window, UINT message, int milliseconds)
{
    MessageCount count{window, message};
    DWORD start = GetTickCount();
    do {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        pumpWaiting(&count);
    } while (GetTickCount() - start < static_cast<DWORD>(milliseconds));
    return count.seen;
}

void pumpMessages(int milliseconds)
{
    countMessages(nullptr, WM_NULL, milliseconds);
}

bool quitRequested()
{
    return quitSeen;
}

void clearQuitRequest()
{
    quitSeen = false;
}

// Sleeps without pumping, so it belongs on the person's thread; the condition is checked once more
// after the time runs out.
bool waitUntil(const std::function<bool()>& condition, int milliseconds)
{
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (condition())
            return true;
        Sleep(20);
    }
    return condition();
}

HWND waitForWindow(const char* windowClass, const char* caption, int milliseconds)
{
    WindowSearch search{windowClass, caption};
    waitUntil([&] { return !EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search)) && search.found; },
              milliseconds);
    return search.found;
}

HWND waitForMenu(int milliseconds)
{
    return waitForWindow("#32768", nullptr, milliseconds);
}

std::string textOf(HWND window)
{
    char text[1024] = "";
    // Longer texts are cut to 1023 characters.
    SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return text;
}

HWND focusOf(HWND window)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndFocus;
}

std::string itemText(HWND list, int item, int column)
{
    return listItemText(list, item, column);
}

int itemCount(HWND list)
{
    return listItemCount(list);
}

void selectItem(HWND list, int item)
{
    LVITEMA state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    // An item of -1 applies the state to every item, and a state of 0 clears the selection.
    state.state = item >= 0 ? LVIS_SELECTED | LVIS_FOCUSED : 0;
    SendMessageA(list, LVM_SETITEMSTATE, item >= 0 ? item : static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
}

void click(HWND form, int id)
{
    // Posted, so the call returns before a modal dialog that the click opens.
    PostMessageA(GetDlgItem(form, id), BM_CLICK, 0, 0);
}

void pressKey(HWND window, UINT key)
{
    PostMessageA(window, WM_KEYDOWN, key, 1);
    // Key-up carries the previous-state and transition bits and a repeat count of 1.
    PostMessageA(window, WM_KEYUP, key, 0xC0000001);
}

// Shared by every recorder; each constructor clears them, so one recorder is meant to be alive at
// a time.
std::mutex MessageBoxRecorder::lock;
std::vector<BoxCall> MessageBoxRecorder::seen;
std::deque<int> MessageBoxRecorder::answers;

MessageBoxRecorder::MessageBoxRecorder()
{
    std::lock_guard<std::mutex> hold(lock);
    seen.clear();
    answers.clear();
    showMessageBox = record;
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    showMessageBox = MessageBoxA;
}

int MessageBoxRecorder::record(HWND, const char* text, const char* caption, UINT type)
{
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back({text, caption, type});
    // With no queued answer each box answers IDOK.
    if (answers.empty())
        return IDOK;
    int answer = answers.front();
    answers.pop_front();
    return answer;
}

void MessageBoxRecorder::answerNext(int answer)
{
    std::lock_guard<std::mutex> hold(lock);
    answers.push_back(answer);
}

std::vector<BoxCall> MessageBoxRecorder::calls()
{
    std::lock_guard<std::mutex> hold(lock);
    return seen;
}

bool MessageBoxRecorder::waitForCalls(size_t count, int milliseconds)
{
    // Each poll copies the calls under the lock.
    return waitUntil([&] { return calls().size() >= count; }, milliseconds);
}
