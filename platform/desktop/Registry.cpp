#include "platform/desktop/Registry.h"

#include "platform/log/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace platform {

namespace {

constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE\\";
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Reads a quoted text starting at s[pos] == '"'. Returns false when the
// closing quote is missing. `pos` ends just past the closing quote.
bool readQuoted(std::string_view s, std::size_t& pos, std::string& out)
{
    out.clear();
    for (++pos; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < s.size()) {
            const char n = s[++pos];
            out += (n == 'n') ? '\n' : n;
        } else {
            out += c;
        }
    }
    return false;
}

std::string quotedText(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    out += '"';
    return out;
}

bool isDWord(std::string_view rhs)
{
    constexpr std::string_view prefix = "dword:";
    if (rhs.size() != prefix.size() + 8 || !sameName(rhs.substr(0, prefix.size()), prefix))
        return false;
    for (const char c : rhs.substr(prefix.size())) {
        const char l = lower(c);
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f')))
            return false;
    }
    return true;
}

}  // namespace

Registry::Registry(std::filesystem::path file) : file_(std::move(file))
{ }

Registry::~Registry()
{
    closeKey();
}

std::filesystem::path Registry::defaultFile()
{
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/')
            return {};
        base = std::filesystem::path(home) / ".config";
    }
    return base / "veldrin" / "registry.reg";
}

bool Registry::load()
{
    keys_.clear();
    std::error_code ec;
    if (file_.empty() || !std::filesystem::is_regular_file(file_, ec)) {
        // A missing file is the first run, not a failure.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            log::failure(log::kSettings, "cannot read " + file_.string(), ec.message());
        return false;
    }
    errno = 0;
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        log::failure(log::kSettings, "cannot read " + file_.string(), errno != 0 ? log::errnoText(errno) : "");
        return false;
    }
    std::string line;
    Key* current = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';' || line == kHeader)
            continue;
        if (line[0] == '[') {
            const auto end = line.rfind(']');
            if (end == std::string::npos || end < 1) {
                current = nullptr;
                continue;
            }
            const std::string name = line.substr(1, end - 1);
            current = nullptr;
            for (Key& k : keys_)
                if (sameName(k.name, name))
                    current = &k;
            if (current == nullptr) {
                keys_.push_back(Key{name, {}});
                current = &keys_.back();
            }
            continue;
        }
        if (current == nullptr)
            continue;
        std::size_t pos = 0;
        std::string name;
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] != '"' || !readQuoted(line, pos, name)) {
            continue;
        }
        if (pos >= line.size() || line[pos] != '=')
            continue;
        ++pos;
        const std::string_view rhs = std::string_view(line).substr(pos);
        Value v{name, RegType::Other, std::string(rhs)};
        if (!rhs.empty() && rhs[0] == '"') {
            std::size_t p = 0;
            std::string text;
            if (readQuoted(rhs, p, text)) {
                v.type = RegType::String;
                v.data = std::move(text);
            }
        } else if (isDWord(rhs)) {
            v.type = RegType::DWord;
        }
        bool replaced = false;
        for (Value& old : current->values)
            if (sameName(old.name, v.name)) {
                old = v;
                replaced = true;
            }
        if (!replaced)
            current->values.push_back(std::move(v));
    }
    return true;
}

bool Registry::save() const
{
    if (file_.empty())
        return false;
    std::error_code ec;
    if (file_.has_parent_path()) {
        std::filesystem::create_directories(file_.parent_path(), ec);
        if (ec) {
            log::failure(log::kSettings, "cannot create " + file_.parent_path().string(), ec.message());
            return false;
        }
    }
    std::ostringstream out;
    out << kHeader << "\n";
    for (const Key& k : keys_) {
        out << "\n[" << k.name << "]\n";
        for (const Value& v : k.values) {
            out << (v.name.empty() ? std::string("@") : quotedText(v.name)) << '=';
            out << (v.type == RegType::String ? quotedText(v.data) : v.data) << "\n";
        }
    }
    // Written beside the file and renamed over it, so a crash mid-write never
    // leaves half a file behind.
    std::filesystem::path tmp = file_;
    tmp += ".tmp";
    {
        errno = 0;
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) {
            log::failure(log::kSettings, "cannot write " + tmp.string(), errno != 0 ? log::errnoText(errno) : "");
            return false;
        }
        f << out.str();
        f.flush();
        if (!f) {
            const int error = errno;
            f.close();
            std::filesystem::remove(tmp, ec);
            log::failure(log::kSettings, "cannot write " + tmp.string(), error != 0 ? log::errnoText(error) : "");
            return false;
        }
    }
    std::filesystem::rename(tmp, file_, ec);
    if (ec) {
        log::failure(log::kSettings, "cannot replace " + file_.string(), ec.message());
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

bool Registry::openKey(std::string_view key, bool canCreate)
{
    closeKey();
    std::string full(kRoot);
    full += key;
    const bool loaded = load();
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (sameName(keys_[i].name, full)) {
            open_ = static_cast<int>(i);
            return true;
        }
    if (!canCreate || (!loaded && std::filesystem::exists(file_)))
        return false;  // never overwrite a file we could not read
    keys_.push_back(Key{full, {}});
    if (!save()) {
        keys_.pop_back();
        return false;
    }
    open_ = static_cast<int>(keys_.size() - 1);
    return true;
}

bool Registry::closeKey()
{
    bool ok = true;
    if (open_ >= 0 && dirty_)
        ok = save();
    open_ = -1;
    dirty_ = false;
    return ok;
}

const Registry::Value* Registry::findValue(std::string_view name) const
{
    if (open_ < 0)
        return nullptr;
    for (const Value& v : keys_[static_cast<std::size_t>(open_)].values)
        if (sameName(v.name, name))
            return &v;
    return nullptr;
}

RegType Registry::valueType(std::string_view name) const
{
    const Value* v = findValue(name);
    return v != nullptr ? v->type : RegType::None;
}

std::string Registry::readString(std::string_view name) const
{
    const Value* v = findValue(name);
    if (v == nullptr)
        return {};
    if (v->type != RegType::String)
        throw RegistryError("Invalid data type for '" + std::string(name) + "'.");
    return v->data;
}

bool Registry::setValue(std::string_view name, RegType type, std::string data)
{
    if (open_ < 0)
        return false;
    auto& values = keys_[static_cast<std::size_t>(open_)].values;
    dirty_ = true;
    for (Value& v : values)
        if (sameName(v.name, name)) {
            v.type = type;
            v.data = std::move(data);
            return true;
        }
    values.push_back(Value{std::string(name), type, std::move(data)});
    return true;
}

bool Registry::writeString(std::string_view name, std::string_view value)
{
    return setValue(name, RegType::String, std::string(value));
}

bool Registry::writeDWord(std::string_view name, std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", value);
    return setValue(name, RegType::DWord, text);
}

}  // namespace platform
