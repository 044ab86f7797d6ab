#include "chorus/RemoteControl.h"

#include "chorus/MainForm.h"

#include <QCheckBox>
#include <QScrollBar>

#include <array>

namespace chorus {

RemoteControl::RemoteControl(TForm1& form)
    : form_(form), service_(remote::BusNames::forProgram(QStringLiteral("Harmonette")), remoteVerbs(),
                       [this](const remote::Command& command) { return run(command); })
{
    form_.setOutputGate(&gate_);
}

RemoteControl::~RemoteControl()
{
    form_.setOutputGate(nullptr);
}

bool RemoteControl::offer(std::optional<QDBusConnection> bus)
{
    return service_.start(std::move(bus));
}

std::string RemoteControl::run(const remote::Command& command)
{
    return carryOut(command, *this);
}

void RemoteControl::setVoices(const std::vector<int>& positions)
{
    const std::array<QScrollBar*, 4> bars{form_.ScrollBar1, form_.ScrollBar2, form_.ScrollBar3, form_.ScrollBar4};
    const std::array<QCheckBox*, 4> boxes{form_.CheckBox1, form_.CheckBox2, form_.CheckBox3, form_.CheckBox4};
    for (std::size_t n = 0; n < bars.size(); ++n) {
        // As a move of the slider: its scroll handler sizes the picture.
        if (n < positions.size())
            bars[n]->setValue(positions[n]);
        boxes[n]->setChecked(n < positions.size());
    }
}

void RemoteControl::gateChanged()
{
    if (changed_)
        changed_();
}

bool RemoteControl::recallPreset(const std::string& name)
{
    return recall_ && recall_(name);
}

void RemoteControl::showWindow()
{
    form_.showNormal();
    form_.raise();
    form_.activateWindow();
}

bool RemoteControl::closed() const
{
    return form_.closing();
}

}  // namespace chorus
