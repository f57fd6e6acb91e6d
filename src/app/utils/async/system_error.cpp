#include "system_error.h"

#include <cstring>

namespace quarrow {

namespace {

// Made once and kept for the life of the process (threads may hold it at exit).
locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}

} // namespace

QString systemErrorText(int error) { return QString::fromUtf8(strerror_l(error, cLocale())); }

EnglishMessagesScope::EnglishMessagesScope() : m_previous(uselocale(cLocale())) {}

EnglishMessagesScope::~EnglishMessagesScope() { uselocale(m_previous); }

} // namespace quarrow
