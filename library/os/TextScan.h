#pragma once
// Text scanning without the Windows API: the in-place line tokenizer, the
// bounded token readers, the two wildcard matchers and the line-end cut.

// Next token of *cursor up to the delimiter, CR, LF or the end; the text is
// cut in place. Null when the line has no more tokens (the cursor then stays).
char* splitNext(char** cursor, char delimiter);

// The readers copy one field from *cursor into out (size bytes, terminator
// included) and move the cursor only when they succeed.
bool readWord(const char** cursor, char* out, int size, char delimiter);
bool readField(const char** cursor, char* out, int size, char delimiter);
bool readFieldRaw(const char** cursor, char* out, int size, char delimiter);
bool readFieldEither(const char** cursor, char* out, int size, char first, char second);
bool readFieldSet(const char** cursor, char* out, int size, const char* set);

// Case-insensitive matches of '*' and '?' patterns; with prefix set a name
// longer than the pattern matches when its start does.
bool wildcardMatch(const char* name, const char* pattern, bool prefix);
bool wildcardMatchSegments(const char* name, const char* pattern, bool prefix);

// Ends the text at its first CR or, without one, at its first LF; the text.
char* cutAtLineEnd(char* text);
