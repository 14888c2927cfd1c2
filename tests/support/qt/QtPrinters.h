// GoogleTest printers for Qt's text types, so a failed comparison shows the texts instead of crashing.
#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{';
    for (qsizetype index = 0; index < texts.size(); ++index) {
        if (index > 0) *out << ", ";
        PrintTo(texts[index], out);
    }
    *out << '}';
}
