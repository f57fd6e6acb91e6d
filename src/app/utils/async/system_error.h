#pragma once

#include "quarrow_export.h"

#include <QString>

#include <clocale>

namespace quarrow {

// The system's words for an errno value in English, whatever the user's locale: a cause built
// from them and a log line that holds them read the same on every desktop.
QUARROW_EXPORT QString systemErrorText(int error);

// While it lives, the C library's messages on this thread (strerror, and every library's
// gettext catalogue) are English. Only around calls that return before it ends: never across a
// suspension, during which the thread runs other work.
class QUARROW_EXPORT EnglishMessagesScope {
public:
    EnglishMessagesScope();
    ~EnglishMessagesScope();
    EnglishMessagesScope(const EnglishMessagesScope &) = delete;
    EnglishMessagesScope &operator=(const EnglishMessagesScope &) = delete;

private:
    locale_t m_previous;
};

} // namespace quarrow
