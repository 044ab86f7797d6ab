#pragma once
// Every modal box the programs show goes through messageBox, so that tests can
// replace it and record what would have been shown instead of blocking.

#include <QString>

#include <functional>

class QWidget;

namespace platform {

// Shows a modal box with one OK button; runs a nested event loop like the
// original platform's boxes. Returns when the user has pressed OK.
void messageBox(QWidget* owner, const QString& text, const QString& title);

using MessageBoxHook = std::function<void(QWidget* owner, const QString& text, const QString& title)>;

// Replaces the box for tests; an empty hook restores the real one.
void setMessageBoxHook(MessageBoxHook hook);

}  // namespace platform
