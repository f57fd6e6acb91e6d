#pragma once

#include "quarrow_export.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace quarrow {

// How names and values from a database are drawn. A character that would be invisible or
// would reorder the text around it (a bidirectional control such as U+202E, any other
// control or format character, a line or paragraph separator, a noncharacter) is drawn as
// its escape, "<U+202E>", so that what is shown is what is there. The joiners U+200C and
// U+200D stay: scripts and emoji need them. Each name and each value is drawn as a text
// layout of its own (a label, a header section, a card title, a cell), so that, once
// escaped, nothing in it can reach the text beside it.
class QUARROW_EXPORT DisplayText {
public:
    // The most UTF-16 code units of a value that a cell shows: whole characters, from the start.
    static constexpr qsizetype cellLimit = 300;

    static bool isHidden(char32_t c);
    // Tab, line feed, carriage return, U+2028 and U+2029: hidden, yet laid out by the value
    // dialog as what they are.
    static bool isLayout(char32_t c);
    static QString escape(char32_t c);

    // A table or column name: one line, every hidden character escaped.
    static QString name(QStringView name);
    // What a cell shows of a value's UTF-8 bytes: its first characters up to cellLimit, on
    // one line (tabs and line breaks as spaces), every other hidden character escaped.
    static QString cell(QByteArrayView utf8);
    // A value for the value dialog: hidden characters escaped, tabs and line breaks kept.
    static QString value(QStringView text);
    // A message that may carry a server's or a system's text (a failure's cause): escaped as
    // names are, line feeds kept as the lines of the message.
    static QString message(QStringView text);

private:
    enum class Layout { Escape, Space, Keep };
    static void append(QString &out, QStringView text, Layout layout);
};

} // namespace quarrow
