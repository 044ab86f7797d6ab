#pragma once
// Every modal box the programs show goes through messageBox, so that tests can
// replace it and record what would have been shown instead of blocking.

#include <QString>

#include <functional>

class QWidget;

namespace platform {

// Shows a modal box with one OK button; runs a nested event loop like the
// original platform's boxes. Returns when the user has pressed OK, or at once
// once the program is asked to end (answerBoxesAtOnce). Text before title, as
// the original platform's call takes them.
void messageBox(QWidget* owner, const QString& text, const QString& title);

// The program is asked to end: from now on a box returns at once, as if OK
// were pressed, since nobody may be there to press it (logout) and the close
// must not wait. A test hook still sees every box. Cannot be undone.
void answerBoxesAtOnce();

using MessageBoxHook = std::function<void(QWidget* owner, const QString& text, const QString& title)>;

// Replaces the box for tests; an empty hook restores the real one.
void setMessageBoxHook(MessageBoxHook hook);

}  // namespace platform
