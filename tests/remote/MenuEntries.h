#pragma once
// Reading a menu as the user sees it, for the preset and tray tests.

#include <QAction>
#include <QMenu>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace menutest {

// The entries' texts in order, "--" for a separator.
inline QStringList entries(const QMenu* menu)
{
    QStringList names;
    for (const QAction* a : menu->actions())
        names << (a->isSeparator() ? QStringLiteral("--") : a->text());
    return names;
}

// The entry of that text in a window's or a menu's actions, or null.
inline QAction* entry(const QWidget& widget, const QString& text)
{
    for (QAction* a : widget.actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

inline QAction* entry(const QMenu* menu, const QString& text)
{
    return entry(*menu, text);
}

}  // namespace menutest
