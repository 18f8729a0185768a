#pragma once

#include <QString>

// A text of the installed catalogues, looked up once per language: the same `context` and
// `text` (the same two pointers, as a call site's literals are) asked again are answered from
// memory until a catalogue is installed or removed. For texts logged at a high rate, such as
// the port actions a handler may send thousands of. Any thread; only the application's own
// thread keeps the answers, the others look up every time.
QString cachedTranslation(const char* context, const char* text);
