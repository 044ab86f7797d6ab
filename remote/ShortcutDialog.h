#pragma once
// The "Shortcuts..." dialog: one row per action with the key chosen for it
// (a key with modifiers; Clear unbinds it), what the back end said of it, and
// a line on how this desktop handles global shortcuts. OK keeps and binds the
// keys, and closes once all of them are bound; a key that could not be (taken
// by another program) is shown in its row. Where the desktop offers no global
// shortcuts it says so and points to the README's section on binding the
// desktop's own keys to --remote commands. Qt Widgets; window thread only.

#include "remote/ShortcutBackend.h"

#include <QDialog>

#include <map>
#include <string>

class QDialogButtonBox;
class QKeySequenceEdit;
class QLabel;

namespace remote {

class ShortcutControl;

class ShortcutDialog final : public QDialog {
public:
    ShortcutDialog(QWidget* parent, ShortcutControl& control);

    // For the tests: the row of an action (object names "key:ID", "problem:ID").
    QKeySequenceEdit* keyEdit(const std::string& id) const;
    QLabel* problem(const std::string& id) const;
    QLabel* note() const { return note_; }

    // The keys as the rows hold them now; false (rows marked) when one is not
    // a key a global shortcut can have or two rows have the same.
    bool collect(ShortcutChoice& choice);
    void accept() override;

private:
    void showOutcomes(const ShortcutBackend::Outcomes& outcomes);

    ShortcutControl& control_;
    struct Row {
        QKeySequenceEdit* edit;
        QLabel* problem;
    };
    std::map<std::string, Row> rows_;
    QLabel* note_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

// The dialog's line on this desktop's back end.
QString shortcutNote(ShortcutKind kind, const QString& program);

}  // namespace remote
