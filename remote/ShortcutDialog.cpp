/*
 * Builds a row of widgets per action and carries the keys typed there to ShortcutControl and the
 * outcomes back. On OK, accept() has collect() check the rows; if all are good it calls apply(),
 * and showOutcomes() later writes each answer into its row or closes the dialog. rows_ ties these
 * steps together by action id. Its pointers are to widgets owned by their Qt parents, so they are
 * valid as long as the dialog is.
 */
#include "remote/ShortcutDialog.h"

#include "remote/ShortcutControl.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace remote {

QString shortcutNote(ShortcutKind kind, const QString& program)
{
    switch (kind) {
    case ShortcutKind::Portal:
        return QStringLiteral(
            "The desktop keeps these shortcuts: the keys chosen here are passed on as suggestions, and the desktop "
            "may ask you to confirm them or choose others.");
    case ShortcutKind::X11:
        // Capitalised here because the name stands in a sentence: "tweetle" becomes "Tweetle". In
        // the text for None it stays as given, being part of a command to type.
        return QStringLiteral("These keys work while another program has the focus, as long as %1 runs.")
            .arg(program.left(1).toUpper() + program.mid(1));
    case ShortcutKind::None:
        break;
    }
    return QStringLiteral(
        "This desktop offers no global shortcuts to programs. Bind keys to \"%1 --remote ...\" commands in the "
        "desktop's own keyboard settings instead: see \"Binding a key to a command\" under \"Remote commands\" in "
        "the README.")
        .arg(program);
}

ShortcutDialog::ShortcutDialog(QWidget* parent, ShortcutControl& control) : QDialog(parent), control_(control)
{
    setWindowTitle(QStringLiteral("Shortcuts"));
    auto* layout = new QVBoxLayout(this);
    // Makes the back end if there is none yet, so opening the dialog can be what first asks the
    // desktop.
    const ShortcutKind kind = control_.kind();
    note_ = new QLabel(shortcutNote(kind, control_.program()), this);
    note_->setWordWrap(true);
    layout->addWidget(note_);

    // Up to forty presets of the user's: the rows scroll.
    auto* rows = new QWidget;
    auto* grid = new QGridLayout(rows);
    const ShortcutChoice chosen = control_.choice();
    int line = 0;
    for (const ShortcutAction& a : control_.actions()) {
        const QString id = QString::fromStdString(a.id);
        auto* edit = new QKeySequenceEdit(rows);
        edit->setObjectName(QStringLiteral("key:") + id);
        if (const auto it = chosen.find(a.id); it != chosen.end())
            edit->setKeySequence(QKeySequence(QString::fromStdString(keyChordText(it->second))));
        // One key with its modifiers: a sequence of several is cut to its first.
        connect(edit, &QKeySequenceEdit::keySequenceChanged, edit, [edit](const QKeySequence& seq) {
            // Setting the shortened sequence emits this signal again, now with a count of 1, which
            // ends the recursion.
            if (seq.count() > 1)
                edit->setKeySequence(QKeySequence(seq[0]));
        });
        auto* clear = new QPushButton(QStringLiteral("Clear"), rows);
        connect(clear, &QPushButton::clicked, edit, &QKeySequenceEdit::clear);
        auto* problem = new QLabel(rows);
        problem->setObjectName(QStringLiteral("problem:") + id);
        problem->setWordWrap(true);
        problem->hide();
        edit->setEnabled(kind != ShortcutKind::None);
        clear->setEnabled(kind != ShortcutKind::None);
        grid->addWidget(new QLabel(QString::fromStdString(a.description), rows), line, 0);
        grid->addWidget(edit, line, 1);
        grid->addWidget(clear, line, 2);
        grid->addWidget(problem, line + 1, 1, 1, 2);
        line += 2;
        rows_[a.id] = {edit, problem};
    }
    auto* scroll = new QScrollArea(this);
    // The scroll area takes ownership of rows, which was made without a parent.
    scroll->setWidget(rows);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumWidth(rows->sizeHint().width() + 24);
    // A short list gets its full height and a long one is capped: a hint of 300 gives 300, a hint
    // of 900 gives 480 and scrolling.
    scroll->setMinimumHeight(std::min(rows->sizeHint().height(), 480));
    layout->addWidget(scroll);

    // Close has the reject role, so without a back end the only button leaves through reject() and
    // nothing is stored.
    buttons_ = new QDialogButtonBox(
        kind == ShortcutKind::None ? QDialogButtonBox::Close : QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &ShortcutDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &ShortcutDialog::reject);
    layout->addWidget(buttons_);
}

QKeySequenceEdit* ShortcutDialog::keyEdit(const std::string& id) const
{
    const auto it = rows_.find(id);
    return it == rows_.end() ? nullptr : it->second.edit;
}

QLabel* ShortcutDialog::problem(const std::string& id) const
{
    const auto it = rows_.find(id);
    return it == rows_.end() ? nullptr : it->second.problem;
}

// Checks every row rather than stopping at the first bad one, so the user sees all problems at
// once. On false, choice holds only the good rows and is not meant to be applied.
bool ShortcutDialog::collect(ShortcutChoice& choice)
{
    choice.clear();
    bool good = true;
    for (const auto& [id, row] : rows_) {
        row.problem->hide();
        const QKeySequence seq = row.edit->keySequence();
        if (seq.isEmpty())
            continue;
        // Goes through Qt's portable text because the key table uses those names whatever the
        // user's language; the messages below use the native text instead.
        const std::optional<KeyChord> key =
            parseKeyChord(QKeySequence(seq[0]).toString(QKeySequence::PortableText).toStdString());
        QString why;
        // rows_ is ordered by id, so of two rows with the same key the later id is marked: with
        // Ctrl+M on both "mute" and "preset A", "mute" keeps it and "preset A" gets the message.
        if (!key)
            why = QStringLiteral("%1 cannot be a global shortcut: choose a letter, digit, F key or another "
                                 "named key, with or without modifiers.")
                      .arg(seq.toString(QKeySequence::NativeText));
        else if (std::any_of(choice.begin(), choice.end(), [&key](const auto& kv) { return kv.second == *key; }))
            why = QStringLiteral("%1 is chosen for another action too.").arg(seq.toString(QKeySequence::NativeText));
        if (!why.isEmpty()) {
            row.problem->setText(why);
            row.problem->show();
            good = false;
            continue;
        }
        choice[id] = *key;
    }
    return good;
}

void ShortcutDialog::accept()
{
    if (control_.kind() == ShortcutKind::None) {
        QDialog::accept();
        return;
    }
    ShortcutChoice choice;
    if (!collect(choice))
        return;
    // Must come before apply(): a back end that answers at once runs showOutcomes() inside that
    // call, and disabling afterwards would leave the buttons dead. Until the answer comes, it also
    // keeps a second OK from starting another bind.
    buttons_->setEnabled(false);
    // The portal answers later; the dialog may be closed by then.
    control_.apply(choice, [self = QPointer<ShortcutDialog>(this)](const ShortcutBackend::Outcomes& outcomes) {
        if (self)
            self->showOutcomes(outcomes);
    });
}

void ShortcutDialog::showOutcomes(const ShortcutBackend::Outcomes& outcomes)
{
    buttons_->setEnabled(true);
    // Stays true when there are no outcomes, so an empty answer closes the dialog.
    bool all = true;
    for (const auto& [id, outcome] : outcomes) {
        const auto it = rows_.find(id);
        if (it == rows_.end())
            continue;
        it->second.problem->setText(QString::fromStdString(outcome.text));
        it->second.problem->setVisible(!outcome.text.empty());
        all = all && outcome.bound;
    }
    // Calls the base class directly, since this class's accept() would collect and apply the keys
    // again.
    if (all)
        QDialog::accept();
}

}  // namespace remote
