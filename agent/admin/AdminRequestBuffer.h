#pragma once
// The bytes that one administration client has sent and that are not yet
// answered. The server fills it as data arrives and takes whole lines out of
// it, so that a client that stops in the middle of a line never holds up the
// others.

class AdminRequestBuffer {
public:
    // A line this long or longer, its line feed counted, ends the connection.
    static constexpr int lineLimit = 1022;
    static constexpr int capacity = 4096;

    enum State {
        needMore,   // no whole line yet
        lineReady,  // takeLine yields a request
        tooLong,    // the front line has reached lineLimit
        finished,   // the peer has closed and every line has been taken
    };

    char* space() { return bytes + count; }
    int room() const { return capacity - count; }
    void added(int n) { count += n; }
    // The peer has closed its side: a last line without a line feed still
    // counts as a request.
    void endOfInput() { ended = true; }
    bool inputEnded() const { return ended; }

    State state() const;
    // Moves the front line, its line feed included, into out as a text of at
    // most lineLimit - 1 characters; out holds lineLimit bytes. Returns the
    // line's length. Only after state() gave lineReady.
    int takeLine(char* out);

private:
    int frontLineLength() const;

    char bytes[capacity];
    int count = 0;
    bool ended = false;
};
