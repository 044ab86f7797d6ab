#pragma once
// Records the message boxes that would have been shown, instead of showing
// them; an optional action runs inside the box, as a nested event loop would.

#include "platform/desktop/MessageBox.h"

#include <QString>

#include <functional>
#include <vector>

class QWidget;

struct ShownBox {
    QWidget* owner;
    QString text;
    QString title;
};

class BoxRecorder {
public:
    BoxRecorder()
    {
        platform::setMessageBoxHook([this](QWidget* owner, const QString& text, const QString& title) {
            boxes.push_back({owner, text, title});
            if (whileShown) {
                whileShown();
            }
        });
    }
    ~BoxRecorder() { platform::setMessageBoxHook({}); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<ShownBox> boxes;
    std::function<void()> whileShown;
};
