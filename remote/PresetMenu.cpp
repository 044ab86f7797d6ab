/*
 * Builds the preset menus and carries out what is picked in them. Recalling, saving and deleting
 * share one course: reload() takes the user's presets from the file, the list is searched or
 * changed, store() writes a change back, fill() builds both menus anew and changed_ is called if
 * set. A save or delete that cannot be stored is undone by reading the file again.
 */
#include "remote/PresetMenu.h"

#include "platform/desktop/MessageBox.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>
#include <QWidget>

namespace remote {

PresetMenu::PresetMenu(QWidget* window, Presets presets, std::filesystem::path file, std::string key, Hooks hooks)
    : QObject(window), window_(window), presets_(std::move(presets)), file_(std::move(file)), key_(std::move(key)),
      hooks_(std::move(hooks)), menu_(new QMenu(QStringLiteral("Presets"), window)),
      deleteMenu_(new QMenu(QStringLiteral("Delete Preset"), window))
{
    reload();
    QObject::connect(menu_, &QMenu::aboutToShow, this, [this] {
        reload();
        fill();
    });
    fill();
    // With ActionsContextMenu Qt shows the window's own actions as its context menu, so adding the
    // submenu's action is enough.
    window_->addAction(menu_->menuAction());
    window_->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void PresetMenu::reload()
{
    presets_.load(storedPresets(file_, key_));
}

bool PresetMenu::store()
{
    return storePresets(file_, key_, presets_.text());
}

void PresetMenu::fill()
{
    // clear() deletes the actions the menu owns. The entry of deleteMenu_ belongs to that submenu,
    // so it is only taken out here and is added again below.
    menu_->clear();
    deleteMenu_->clear();
    bool users = false;
    for (const Preset& p : presets_.all()) {
        if (!p.builtIn && !users) {
            menu_->addSeparator();
            users = true;
        }
        // Copied for the lambdas: p refers into presets_, which a later reload() changes.
        const std::string name = p.name;
        QAction* recallAction = menu_->addAction(QString::fromStdString(name));
        recallAction->setCheckable(true);
        recallAction->setChecked(name == currentName_);
        QObject::connect(recallAction, &QAction::triggered, this, [this, name] { recall(name); });
        if (!p.builtIn) {
            QAction* deleteAction = deleteMenu_->addAction(QString::fromStdString(name));
            QObject::connect(deleteAction, &QAction::triggered, this, [this, name] { remove(name); });
        }
    }
    menu_->addSeparator();
    QAction* save = menu_->addAction(QStringLiteral("Save as Preset..."));
    QObject::connect(save, &QAction::triggered, this, [this] { askAndSave(); });
    menu_->addMenu(deleteMenu_);
    deleteMenu_->setEnabled(users);
}

bool PresetMenu::recall(const std::string& name)
{
    reload();
    const Preset* preset = presets_.find(name);
    if (!preset)
        return false;
    currentName_ = preset->name;
    hooks_.apply(preset->setting);
    fill();
    if (changed_)
        changed_();
    return true;
}

std::string PresetMenu::saveAs(const std::string& name)
{
    reload();
    if (std::string why = presets_.save(name, hooks_.current()); !why.empty())
        return why;
    if (!store()) {
        // save() has already changed the list in memory; reading the file again drops what was not
        // kept.
        reload();
        return "the settings file could not be written";
    }
    // The list's spelling is taken: saving "LOUD" over "Loud" keeps "Loud", and fill() ticks the
    // entry by exact comparison.
    currentName_ = presets_.find(name)->name;
    fill();
    if (changed_)
        changed_();
    return {};
}

bool PresetMenu::remove(const std::string& name)
{
    reload();
    if (!presets_.remove(name))
        return false;
    if (!store()) {
        reload();
        return false;
    }
    if (currentName_ == name)
        currentName_.clear();
    fill();
    if (changed_)
        changed_();
    return true;
}

void PresetMenu::askAndSave()
{
    bool ok = false;
    // The current name is filled in, so accepting it replaces the user's preset of that name; for
    // a built-in saveAs() answers with a refusal.
    const QString name = QInputDialog::getText(window_, QStringLiteral("Save as Preset"),
        QStringLiteral("Name of the preset:"), QLineEdit::Normal, QString::fromStdString(currentName_), &ok);
    if (!ok)
        return;
    const std::string why = saveAs(name.toStdString());
    if (!why.empty())
        platform::messageBox(window_, QString::fromStdString(why), QStringLiteral("Preset not saved"));
}

}  // namespace remote
