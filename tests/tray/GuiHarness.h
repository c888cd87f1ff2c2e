#pragma once
// Real windows driven as a person would: the test's main thread is the GUI
// thread that owns the forms and pumps their messages, while the steps of
// the person run on a thread of their own and reach the windows with the
// messages that their keys and clicks send. Message boxes are answered by a
// recorder that keeps what each one said.

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Runs `gui` on this thread (it may open modal windows) and `person` on a
// thread of its own, pumping this thread's messages until the person is done.
// True when the person finished within the time, which only guards against
// steps that hang: it outlasts the steps' own waits, for the agent too.
bool actAsPerson(const std::function<void()>& person, const std::function<void()>& gui = {},
                 int milliseconds = 300000);

// Pumps this thread's messages for a while (on the GUI thread).
void pumpMessages(int milliseconds);
// The same, counting the posted messages of one kind that reach a window.
int countMessages(HWND window, UINT message, int milliseconds);
// True once a WM_QUIT came through the pump.
bool quitRequested();
void clearQuitRequest();

// Polls a condition every 20 ms until it holds, for up to the time given.
bool waitUntil(const std::function<bool()>& condition, int milliseconds = 10000);

// A visible top-level window of this process with the class and caption
// (any caption when null), once it appears; null after the time.
HWND waitForWindow(const char* windowClass, const char* caption, int milliseconds = 10000);
// The open popup menu's window, once one shows.
HWND waitForMenu(int milliseconds = 10000);

std::string textOf(HWND window);
// The control with the focus in the thread of the window.
HWND focusOf(HWND window);
std::string itemText(HWND list, int item, int column);
int itemCount(HWND list);
void selectItem(HWND list, int item);
// Clicks a button as the mouse does, without waiting for what it opens.
void click(HWND form, int id);
// A key pressed and released over a window, through the message queue.
void pressKey(HWND window, UINT key);

struct BoxCall {
    std::string text;
    std::string caption;
    UINT type;
};

// Stands in for the message boxes while it lives; answers IDOK, or the
// answers queued with answerNext, in order.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    void answerNext(int answer);
    std::vector<BoxCall> calls();
    bool waitForCalls(size_t count, int milliseconds = 10000);

private:
    static int record(HWND owner, const char* text, const char* caption, UINT type);
    static std::mutex lock;
    static std::vector<BoxCall> seen;
    static std::deque<int> answers;
};
