#include "platform/desktop/Registry.h"

#include "platform/log/Log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

namespace {

// The registry's own root and the export header, kept so that the file reads
// as an exported registry file.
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

// --- the file as lines -------------------------------------------------------

// One line as read, written back byte for byte unless its value is written.
struct Line {
    std::string text;    // without the line break
    std::string ending;  // "\n", "\r\n", or "" for a last line without one
};

struct Value {
    std::string name;
    RegType type = RegType::None;
    std::string data;           // text of a string; the raw right-hand side otherwise
    std::size_t line = 0;       // its first line
    std::size_t lineCount = 1;  // more where the value continues
};

struct Key {
    std::string name;  // full path, with the root, as the file spells it
    std::vector<Value> values;
    std::size_t lastLine = 0;  // last line of its last value (or header): new values go after it
};

// A value to save: written over the file as found at the moment of saving.
struct Change {
    std::string name;
    RegType type = RegType::None;
    std::string data;
};

struct Document {
    std::vector<Line> lines;
    std::vector<Key> keys;  // read from the lines
};

std::string_view withoutReturn(std::string_view text)
{
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    return text;
}

std::vector<Line> splitLines(std::string_view text)
{
    std::vector<Line> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(Line{std::string(text), ""});
            break;
        }
        std::string_view line = text.substr(0, end);
        std::string ending = "\n";
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            ending = "\r\n";
        }
        lines.push_back(Line{std::string(line), std::move(ending)});
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::size_t findKey(const Document& doc, std::string_view name)
{
    for (std::size_t k = 0; k < doc.keys.size(); ++k)
        if (sameName(doc.keys[k].name, name))
            return k;
    return doc.keys.size();
}

// Reads the keys and values out of the lines; what it does not understand it
// passes over (and the lines keep it).
void parse(Document& doc)
{
    doc.keys.clear();
    std::size_t current = 0;
    bool inKey = false;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const std::string_view line = withoutReturn(doc.lines[i].text);
        if (line.empty() || line[0] == ';' || line == kHeader)
            continue;
        if (line[0] == '[') {
            inKey = false;
            const auto end = line.rfind(']');
            if (end == std::string_view::npos || end < 1)
                continue;
            const std::string_view name = line.substr(1, end - 1);
            current = findKey(doc, name);
            if (current == doc.keys.size())
                doc.keys.push_back(Key{std::string(name), {}, i});
            doc.keys[current].lastLine = i;
            inKey = true;
            continue;
        }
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
        const std::string_view rhs = line.substr(pos);
        Value v{name, RegType::Other, std::string(rhs), i, 1};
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
        // Long raw values go on over lines ending in a backslash; the data is
        // joined without the breaks ("hex:01,\" and "  02" give "hex:01,02").
        if (v.type == RegType::Other) {
            while (!v.data.empty() && v.data.back() == '\\' && i + 1 < doc.lines.size()) {
                v.data.pop_back();
                std::string_view next = withoutReturn(doc.lines[++i].text);
                while (!next.empty() && (next[0] == ' ' || next[0] == '\t'))
                    next.remove_prefix(1);
                v.data += next;
                ++v.lineCount;
            }
        }
        if (!inKey)
            continue;
        Key& key = doc.keys[current];
        key.lastLine = i;
        bool replaced = false;
        for (Value& old : key.values)
            if (sameName(old.name, v.name)) {
                old = v;  // the later line is the value, as before
                replaced = true;
            }
        if (!replaced)
            key.values.push_back(std::move(v));
    }
}

std::string render(const Document& doc)
{
    std::string out;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        out += doc.lines[i].text;
        out += doc.lines[i].ending;
    }
    return out;
}

// The line break of new lines: the file's own.
std::string lineEnding(const Document& doc)
{
    for (const Line& l : doc.lines)
        if (!l.ending.empty())
            return l.ending;
    return "\n";
}

// Inserts `added` before line `at`, the line before it ended first.
void insertLines(Document& doc, std::size_t at, std::vector<Line> added)
{
    const std::string ending = lineEnding(doc);
    // A last line ending in a carriage return takes "\r\n", so that it reads
    // the same: "\n" alone would pair with its return and uncover another.
    if (at > 0 && doc.lines[at - 1].ending.empty())
        doc.lines[at - 1].ending = doc.lines[at - 1].text.ends_with('\r') ? "\r\n" : ending;
    if (at < doc.lines.size() && !added.empty() && added.back().ending.empty())
        added.back().ending = ending;
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    parse(doc);
}

void addKey(Document& doc, const std::string& name)
{
    const std::string ending = lineEnding(doc);
    std::vector<Line> added;
    if (doc.lines.empty())
        added.push_back(Line{std::string(kHeader), ending});
    added.push_back(Line{"", ending});
    added.push_back(Line{"[" + name + "]", ending});
    insertLines(doc, doc.lines.size(), std::move(added));
}

void apply(Document& doc, const std::string& keyName, const Change& change)
{
    std::size_t k = findKey(doc, keyName);
    if (k == doc.keys.size()) {
        addKey(doc, keyName);
        k = findKey(doc, keyName);
    }
    const Key& key = doc.keys[k];
    const std::string rhs = change.type == RegType::String ? quotedText(change.data) : change.data;
    for (const Value& v : key.values) {
        if (!sameName(v.name, change.name))
            continue;
        // The file's spelling of the name stays; a continued value goes whole.
        const Line& last = doc.lines[v.line + v.lineCount - 1];
        Line replaced{(v.name.empty() ? std::string("@") : quotedText(v.name)) + '=' + rhs, last.ending};
        doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(v.line),
            doc.lines.begin() + static_cast<std::ptrdiff_t>(v.line + v.lineCount));
        doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(v.line), std::move(replaced));
        parse(doc);
        return;
    }
    // After the key's last value; before it where that one runs on to the end
    // of the file over a trailing backslash, which would take the new line in.
    std::size_t at = key.lastLine + 1;
    for (const Value& v : key.values)
        if (v.line + v.lineCount - 1 == key.lastLine && v.type == RegType::Other &&
            withoutReturn(doc.lines[key.lastLine].text).ends_with('\\'))
            at = v.line;
    const std::string name = change.name.empty() ? std::string("@") : quotedText(change.name);
    insertLines(doc, at, {Line{name + '=' + rhs, lineEnding(doc)}});
}

// --- files -------------------------------------------------------------------

// A descriptor closed on every path out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) { }
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now; false (errno set) when the close reported an error.
    bool close()
    {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

bool readAll(int fd, std::string& out)
{
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0)
            out.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0)
            return true;
        else if (errno != EINTR)
            return false;
    }
}

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0)
            text.remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno != EINTR)
            return false;
    }
    return true;
}

// The file a settings path stands for: symlinks followed to their last
// target, which need not exist yet. False (errno set) for a loop or an
// unreadable link.
bool followLinks(std::filesystem::path& path)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st = {};
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(st.st_mode))
            return true;
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return false;
        if (static_cast<std::size_t>(n) == target.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        target.resize(static_cast<std::size_t>(n));
        const std::filesystem::path next(target);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    errno = ELOOP;
    return false;
}

// An exclusive lock on a folder while it lives: two programs saving into it
// take turns, each reading what the other saved. A holder that does not let
// go (a stopped program, a file system without locks) is waited for up to
// 5 s; then the save goes on without the lock, and the rename still keeps
// the file whole.
class FolderLock {
public:
    explicit FolderLock(int dirFd) : fd_(dirFd)
    {
        for (int tries = 0; tries < 500; ++tries) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                locked_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FolderLock()
    {
        if (locked_)
            ::flock(fd_, LOCK_UN);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
    bool locked_ = false;
};

// A hidden name beside `name` that nobody can have planted in advance. Seeded
// again in a forked child, so that parent and child do not draw alike.
std::string temporaryName(const std::string& name)
{
    static std::mt19937_64 random;
    static pid_t seededFor = -1;
    if (seededFor != ::getpid()) {
        seededFor = ::getpid();
        random.seed((static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ static_cast<std::uint64_t>(seededFor) ^
                    static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    }
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
    return "." + name + suffix;
}

}  // namespace

struct Registry::State {
    Document doc;                 // the file as last read or saved
    std::string open;             // full name of the open key; empty: none
    std::vector<Value> base;      // the open key's values as openKey read them
    std::vector<Change> changes;  // values that differ from `base`, to save
    bool createKey = false;       // the save makes the open key

    const Key* openKey() const
    {
        const std::size_t k = findKey(doc, open);
        return open.empty() || k == doc.keys.size() ? nullptr : &doc.keys[k];
    }
};

Registry::Registry(std::filesystem::path file) : file_(std::move(file)), state_(std::make_unique<State>())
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

bool Registry::hasOpenKey() const
{
    return !state_->open.empty();
}

Registry::Read Registry::load()
{
    state_->doc = Document{};
    if (file_.empty())
        return Read::Missing;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(file_, ec);
    if (ec) {
        // A missing file is the first run, not a failure.
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return Read::Missing;
        log::failure(log::kSettings, "cannot read " + file_.string(), ec.message());
        return Read::Failed;
    }
    if (!std::filesystem::is_regular_file(status))
        return Read::Failed;  // a folder, a pipe: never read, never replaced
    const Fd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    std::string text;
    if (fd.get() < 0 || !readAll(fd.get(), text)) {
        // Gone since: another program replaced it between the two looks.
        if (errno == ENOENT)
            return Read::Missing;
        log::failure(log::kSettings, "cannot read " + file_.string(), log::errnoText(errno));
        return Read::Failed;
    }
    state_->doc.lines = splitLines(text);
    parse(state_->doc);
    return Read::Done;
}

bool Registry::save()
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
    std::filesystem::path target = file_;
    if (!followLinks(target)) {
        log::failure(log::kSettings, "cannot follow " + file_.string(), log::errnoText(errno));
        return false;
    }
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string name = target.filename().string();
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        log::failure(log::kSettings, "cannot open " + folder.string(), log::errnoText(errno));
        return false;
    }
    const FolderLock lock(dir.get());

    // The file as it is now: another program may have saved since openKey.
    Document doc;
    struct stat st = {};
    bool exists = false;
    {
        const Fd in(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (in.get() >= 0) {
            std::string text;
            if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
                log::failure(log::kSettings, "cannot replace " + target.string(), "not a regular file");
                return false;
            }
            if (!readAll(in.get(), text)) {
                log::failure(log::kSettings, "cannot read " + target.string(), log::errnoText(errno));
                return false;
            }
            exists = true;
            doc.lines = splitLines(text);
            parse(doc);
        } else if (errno != ENOENT) {
            // Never replace what could not be read (a link put there since, no access).
            log::failure(log::kSettings, "cannot read " + target.string(), log::errnoText(errno));
            return false;
        }
    }
    const std::string before = render(doc);
    if (state_->createKey && findKey(doc, state_->open) == doc.keys.size())
        addKey(doc, state_->open);
    for (const Change& change : state_->changes)
        apply(doc, state_->open, change);
    const std::string text = render(doc);

    if (!exists || text != before) {
        // Created exclusively: a name planted beside the file is never followed.
        std::string tmp;
        int made = -1;
        for (int tries = 0; tries < 16 && made < 0; ++tries) {
            tmp = temporaryName(name);
            // An existing file's mode is set below; until then nobody else reads it.
            made = ::openat(
                dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exists ? 0600 : 0666);
            if (made < 0 && errno != EEXIST)
                break;
        }
        Fd out(made);
        if (out.get() < 0) {
            log::failure(log::kSettings, "cannot write in " + folder.string(), log::errnoText(errno));
            return false;
        }
        bool written = true;
        if (exists) {
            // Kept as the file had them, without setuid, setgid or sticky bits;
            // an owner we may not give stays ours.
            if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
                [[maybe_unused]] const int ignored = ::fchown(out.get(), st.st_uid, st.st_gid);
            }
            written = ::fchmod(out.get(), st.st_mode & 0777) == 0;
        }
        written = written && writeAll(out.get(), text) && ::fsync(out.get()) == 0;
        written = out.close() && written;
        if (!written || ::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0) {
            const int error = errno;
            ::unlinkat(dir.get(), tmp.c_str(), 0);
            log::failure(log::kSettings, (written ? "cannot replace " : "cannot write ") + target.string(),
                log::errnoText(error));
            return false;
        }
        // The rename itself survives a crash once the folder is synced.
        ::fsync(dir.get());
    }

    // What was saved is what the key reads from now on, merged.
    state_->doc = std::move(doc);
    state_->createKey = false;
    state_->changes.clear();
    if (const Key* key = state_->openKey())
        state_->base = key->values;
    return true;
}

bool Registry::openKey(std::string_view key, bool canCreate)
{
    closeKey();
    std::string full(kRoot);
    full += key;
    const Read found = load();
    State& s = *state_;
    const std::size_t k = findKey(s.doc, full);
    if (k < s.doc.keys.size()) {
        s.open = s.doc.keys[k].name;
        s.base = s.doc.keys[k].values;
        return true;
    }
    // Never write over a file that could not be read. One that appears
    // after the look is read again by the save, under its lock.
    if (!canCreate || found == Read::Failed)
        return false;
    s.open = full;
    s.base.clear();
    s.createKey = true;
    if (!save()) {
        s.open.clear();
        s.createKey = false;
        return false;
    }
    return true;
}

bool Registry::closeKey()
{
    State& s = *state_;
    bool ok = true;
    if (!s.open.empty() && (s.createKey || !s.changes.empty()))
        ok = save();
    s.open.clear();
    s.base.clear();
    s.changes.clear();
    s.createKey = false;
    return ok;
}

RegType Registry::valueType(std::string_view name) const
{
    const Key* key = state_->openKey();
    if (key == nullptr)
        return RegType::None;
    for (const Value& v : key->values)
        if (sameName(v.name, name))
            return v.type;
    return RegType::None;
}

std::string Registry::readString(std::string_view name) const
{
    const Key* key = state_->openKey();
    if (key == nullptr)
        return {};
    for (const Value& v : key->values) {
        if (!sameName(v.name, name))
            continue;
        // The registry wrapper's own words, which harmonette's error box shows.
        if (v.type != RegType::String)
            throw RegistryError("Invalid data type for '" + std::string(name) + "'.");
        return v.data;
    }
    return {};
}

bool Registry::setValue(std::string_view name, RegType type, std::string data)
{
    State& s = *state_;
    if (s.open.empty())
        return false;
    // Read back at once; saved only where it differs from what openKey read.
    Change change{std::string(name), type, std::move(data)};
    apply(s.doc, s.open, change);
    bool asRead = false;
    for (const Value& v : s.base)
        if (sameName(v.name, name))
            asRead = v.type == change.type && v.data == change.data;
    const auto pending =
        std::find_if(s.changes.begin(), s.changes.end(), [&](const Change& c) { return sameName(c.name, name); });
    if (asRead) {
        if (pending != s.changes.end())
            s.changes.erase(pending);
    } else if (pending != s.changes.end()) {
        *pending = std::move(change);  // keeps its place among the new values
    } else {
        s.changes.push_back(std::move(change));
    }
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
