/*
 * Keeps the four slider positions as decimal text under one registry key. Saving writes the values
 * "1" to "4"; loading reads them back in that order through strToInt, whose exception ends the
 * reading. Both open their own Registry on the stored path, so no key stays open between calls.
 */
#include "chorus/SliderSettings.h"

#include "platform/desktop/Registry.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace chorus {

int strToInt(const std::string& text)
{
    const auto fail = [&text] { throw std::invalid_argument("'" + text + "' is not a valid integer value."); };
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        fail();
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            fail();
        value = value * 10 + (c - '0');
        // Checked after each digit, so a long number cannot overflow the long long. The bound is
        // one above the int maximum because the sign is applied later: -2147483648 passes, while
        // 2147483648 fails below.
        if (value > 2147483648LL)
            fail();
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        fail();
    return static_cast<int>(value);
}

SliderSettings::SliderSettings(std::filesystem::path registryFile) : file_(std::move(registryFile))
{ }

StoredPositions SliderSettings::load() const
{
    StoredPositions stored;
    platform::Registry reg(file_);
    if (!reg.openKey(kRegistryKey, false))
        return stored;
    stored.found = true;
    try {
        for (int n = 1; n <= kSliders; ++n)
            stored.positions.push_back(strToInt(reg.readString(std::to_string(n))));
        reg.closeKey();
    } catch (const std::exception& e) {
        // A bad value stops the reading; the ones before it still count.
        stored.error = e.what();
    }
    return stored;
}

bool SliderSettings::save(const std::array<int, kSliders>& positions) const
{
    platform::Registry reg(file_);
    if (!reg.openKey(kRegistryKey, true))
        return false;
    for (int n = 1; n <= kSliders; ++n)
        reg.writeString(std::to_string(n), std::to_string(positions[static_cast<std::size_t>(n - 1)]));
    // The result of closing the key is the result of the save.
    return reg.closeKey();
}

}  // namespace chorus
