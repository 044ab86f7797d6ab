#include "platform/desktop/MessageBox.h"

#include <QMessageBox>

#include <utility>

namespace platform {
namespace {

MessageBoxHook& hook()
{
    static MessageBoxHook instance;
    return instance;
}

// Window thread only, like the boxes themselves.
bool answeringAtOnce = false;

}  // namespace

void messageBox(QWidget* owner, const QString& text, const QString& title)
{
    // A copy, so that a hook may replace itself while it runs.
    if (const MessageBoxHook h = hook()) {
        h(owner, text, title);
        return;
    }
    if (answeringAtOnce)
        return;
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner);
    box.exec();
}

void answerBoxesAtOnce()
{
    answeringAtOnce = true;
}

void setMessageBoxHook(MessageBoxHook h)
{
    hook() = std::move(h);
}

}  // namespace platform
