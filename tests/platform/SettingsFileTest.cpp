// How the settings file is saved: through a temporary of its own beside the
// file, never through a name someone planted; at the target of a symlinked
// file, with the file's mode; merged with what another program saved in the
// meantime; and with every line the reader does not understand kept as it was.
#include "platform/desktop/Registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::Registry;

// Runs Registry against real files in a scratch directory made anew for each test. A test lays a
// file down as raw text, changes it through openKey, writeString and closeKey, and then judges the
// outcome from the bytes on disk or through a second Registry that shares nothing with the one
// that wrote. Table-driven tests repeat this for several starting files, clearing or rewriting
// them between rounds. The last two tests set writers against each other, first as two objects in
// one process and then as separate processes.
constexpr const char* kKey = "SOFTWARE\\VELDRIN\\FREEWARE";
// The header under which a hand-written file holds the values of kKey. Both must name the same
// key: files are written with this one and opened with the other, so changing one alone would hide
// the prepared values from Registry.
constexpr const char* kSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\FREEWARE]";

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string, and it holds the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        // With an error_code, remove_all reports a failed cleanup here instead of throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path at(const std::string& name) const { return dir_ / name; }

    static void write(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        // The stream is a temporary, so the text is flushed and the file closed by the end of this
        // statement, before a Registry opens it. Earlier content is truncated.
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::string read(const fs::path& file)
    {
        // A missing file yields an empty string, the same as an empty one, so a comparison with
        // non-empty text fails for both.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Writes `value` as value `name` of the key through `file`.
    static bool save(const fs::path& file, const std::string& name, const std::string& value)
    {
        Registry reg(file);
        // The chain stops at the first step that fails, so true means the key was opened, the
        // value taken and the close succeeded.
        return reg.openKey(kKey, true) && reg.writeString(name, value) && reg.closeKey();
    }
    static std::string stored(const fs::path& file, const std::string& name)
    {
        Registry reg(file);
        // The marker tells a key that cannot be opened from a value that is absent, which reads as
        // an empty string.
        return reg.openKey(kKey, false) ? reg.readString(name) : "<no key>";
    }
    static unsigned mode(const fs::path& file)
    {
        struct stat st = {};
        // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640. A
        // failed stat gives 0, which none of the expected modes equals.
        return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
    }

    fs::path dir_;
};

TEST_F(SettingsFile, ASaveNeverWritesThroughAPlantedTemporaryName)
{
    const fs::path file = at("registry.reg");
    write(file, std::string(kSection) + "\n\"1\"=\"100\"\n");
    write(at("victim"), "precious");
    // The name a fixed temporary would have, and one more like it.
    for (const char* planted : {"registry.reg.tmp", ".registry.reg.tmp"})
        fs::create_symlink(at("victim"), at(planted));

    ASSERT_TRUE(save(file, "1", "60"));
    EXPECT_EQ(read(at("victim")), "precious");
    // symlink_status looks at the name itself. A plain status would follow a link and accept one
    // that leads to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << "the settings file became a link";
    EXPECT_EQ(stored(file, "1"), "60");
    for (const char* planted : {"registry.reg.tmp", ".registry.reg.tmp"}) {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(at(planted)))) << planted << " is not ours to remove";
        EXPECT_EQ(fs::read_symlink(at(planted)), at("victim"));
    }
    // Nothing else is left beside the file.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
        names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the whole listing is
    // compared. Any leftover, whatever its name, makes the lists differ.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".registry.reg.tmp", "registry.reg", "registry.reg.tmp", "victim"}));
}

TEST_F(SettingsFile, ASymlinkedFileIsWrittenAtItsTargetAndStaysALink)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link name -> what it holds, in order
        const char* target;                                      // the file that holds the settings
        bool targetExists;
    };
    // A relative link is resolved from the directory that holds it. In the third case
    // conf/registry.reg leads to store/middle.reg, whose text "deep/registry.reg" then means
    // store/deep/registry.reg, not conf/deep/registry.reg.
    const Case cases[] = {
        {"absolute link", {{"conf/registry.reg", "@/store/registry.reg"}}, "store/registry.reg", true},
        {"relative link", {{"conf/registry.reg", "../store/registry.reg"}}, "store/registry.reg", true},
        {"link to a link", {{"store/middle.reg", "deep/registry.reg"}, {"conf/registry.reg", "../store/middle.reg"}},
            "store/deep/registry.reg", true},
        {"link to a file not made yet", {{"conf/registry.reg", "../store/registry.reg"}}, "store/registry.reg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs both trees gone, since create_symlink throws when the name already
        // exists.
        fs::remove_all(at("conf"));
        fs::remove_all(at("store"));
        fs::create_directories(at("conf"));
        const fs::path target = at(c.target);
        fs::create_directories(target.parent_path());
        if (c.targetExists)
            write(target, std::string(kSection) + "\n\"1\"=\"100\"\n\"2\"=\"90\"\n");
        for (const auto& [name, held] : c.links) {
            // A leading @ stands for the scratch directory, whose name is known only at run time:
            // "@/store/registry.reg" becomes that directory followed by "/store/registry.reg".
            const std::string text = held[0] == '@' ? (dir_.string() + held.substr(1)) : held;
            fs::create_directories(at(name).parent_path());
            fs::create_symlink(text, at(name));
        }
        const fs::path file = at("conf/registry.reg");

        ASSERT_TRUE(save(file, "1", "60"));
        for (const auto& [name, held] : c.links) {
            const std::string text = held[0] == '@' ? (dir_.string() + held.substr(1)) : held;
            // This has to stop the test on failure, because read_symlink below throws on something
            // that is not a link.
            ASSERT_TRUE(fs::is_symlink(fs::symlink_status(at(name)))) << name << " was replaced";
            EXPECT_EQ(fs::read_symlink(at(name)).string(), text);
        }
        EXPECT_EQ(stored(target, "1"), "60");
        // The save never touches "2", so 90 shows that the target's other values survived. Where
        // the link dangled there was nothing to keep, and the value reads as empty.
        EXPECT_EQ(stored(target, "2"), c.targetExists ? "90" : "");
        EXPECT_EQ(stored(file, "1"), "60");
    }
}

TEST_F(SettingsFile, TheSaveKeepsTheFilesModeAndANewFileFollowsTheUmask)
{
    const fs::path file = at("registry.reg");
    for (const unsigned kept : {0600u, 0640u, 0644u, 0660u}) {
        SCOPED_TRACE(kept);
        write(file, std::string(kSection) + "\n\"1\"=\"100\"\n");
        // chmod sets the mode exactly, whereas the mode given at creation is narrowed by the
        // umask.
        ASSERT_EQ(::chmod(file.c_str(), kept), 0);
        ASSERT_TRUE(save(file, "1", "60"));
        EXPECT_EQ(mode(file), kept);
        // Removing the file lets the next round start anew, and leaves none behind for the umask
        // rounds below, which need the save to create it.
        fs::remove(file);
    }
    // A new file starts from 0666 less the mask: 0666 without 0022 is 0644, and without 0077 it is
    // 0600.
    for (const auto& [mask, made] : {std::pair{0022u, 0644u}, std::pair{0077u, 0600u}}) {
        SCOPED_TRACE(mask);
        // The umask belongs to the whole process, so it is put back before the assertion, which
        // could leave the test early.
        const mode_t old = ::umask(static_cast<mode_t>(mask));
        const bool saved = save(file, "1", "60");
        ::umask(old);
        ASSERT_TRUE(saved);
        EXPECT_EQ(mode(file), made);
        fs::remove(file);
    }
}

TEST_F(SettingsFile, LinesTheReaderDoesNotUnderstandAreKeptAsTheyWere)
{
    struct Case {
        const char* what;
        std::string before;
        std::string after;  // once "1" is 60 and "4" is 77
    };
    const std::string blob = "\"blob\"=hex:01,02,03,\\\n  04,05,06,\\\n  07\n";
    // The expected texts also fix where the new "4" goes: right after the last value of the key's
    // section, ahead of stray text, comments or blank lines that follow. With the section present
    // twice, it goes into the later one. It takes the file's own line break, so the second case
    // gains "\r\n".
    const Case cases[] = {
        {"comments, a continued value and lines of no known kind",
            "Windows Registry Editor Version 5.00\n\n; kept by hand\n" + std::string(kSection) + "\n\"1\"=\"100\"\n" +
                blob + "\"3\"=\"90\" ; not ours\n  stray text\n\n[HKEY_CURRENT_USER\\Other]\n\"x\"=\"y\"\n",
            "Windows Registry Editor Version 5.00\n\n; kept by hand\n" + std::string(kSection) + "\n\"1\"=\"60\"\n" +
                blob +
                "\"3\"=\"90\" ; not ours\n\"4\"=\"77\"\n  stray text\n\n[HKEY_CURRENT_USER\\Other]\n\"x\"=\"y\"\n"},
        {"line breaks of the other kind",
            "Windows Registry Editor Version 5.00\r\n\r\n" + std::string(kSection) + "\r\n\"1\"=\"100\"\r\n",
            "Windows Registry Editor Version 5.00\r\n\r\n" + std::string(kSection) +
                "\r\n\"1\"=\"60\"\r\n\"4\"=\"77\"\r\n"},
        {"no line break at the end", std::string(kSection) + "\n\"1\"=\"100\"\n; last",
            std::string(kSection) + "\n\"1\"=\"60\"\n\"4\"=\"77\"\n; last"},
        {"the key twice: the later line is the value",
            std::string(kSection) + "\n\"1\"=\"1\"\n\n" + std::string(kSection) + "\n\"1\"=\"100\"\n",
            std::string(kSection) + "\n\"1\"=\"1\"\n\n" + std::string(kSection) + "\n\"1\"=\"60\"\n\"4\"=\"77\"\n"},
        {"a continued value that is written goes whole",
            std::string(kSection) + "\n\"1\"=hex:31,\\\n  30,30\n; after\n",
            std::string(kSection) + "\n\"1\"=\"60\"\n\"4\"=\"77\"\n; after\n"},
        {"names as the file spells them", "[hkey_local_machine\\software\\veldrin\\freeware]\n@=\"d\"\n\"1\"=\"100\"\n",
            "[hkey_local_machine\\software\\veldrin\\freeware]\n@=\"d\"\n\"1\"=\"60\"\n\"4\"=\"77\"\n"},
        {"a last line ending in a carriage return keeps its reading",
            std::string(kSection) + "\n\"1\"=\"100\"\n\"x\"=hex:01,\\\r\r",
            std::string(kSection) + "\n\"1\"=\"60\"\n\"x\"=hex:01,\\\r\r\r\n\"4\"=\"77\"\n"},
        {"the key made at the end", "; only a comment\n",
            "; only a comment\n\n" + std::string(kSection) + "\n\"1\"=\"60\"\n\"4\"=\"77\"\n"},
    };
    const fs::path file = at("registry.reg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(file, c.before);
        {
            // The inner scope destroys this Registry before the file is read back.
            Registry reg(file);
            ASSERT_TRUE(reg.openKey(kKey, true));
            EXPECT_TRUE(reg.writeString("1", "60"));
            EXPECT_TRUE(reg.writeString("4", "77"));
            ASSERT_TRUE(reg.closeKey());
        }
        EXPECT_EQ(read(file), c.after);
        EXPECT_EQ(stored(file, "1"), "60");
        EXPECT_EQ(stored(file, "4"), "77");
    }
    // The continued value reads as one value of its own type, and what
    // follows it as before.
    write(file, cases[0].before);
    Registry reg(file);
    ASSERT_TRUE(reg.openKey(kKey, false));
    EXPECT_EQ(reg.valueType("blob"), platform::RegType::Other);
    // "3" stands after the continued lines and has a trailing comment, so 90 shows that neither
    // disturbs the reading.
    EXPECT_EQ(reg.readString("3"), "90");
    EXPECT_EQ(reg.readString("1"), "100");
}

TEST_F(SettingsFile, TwoWritersKeepWhatEachChangedAndTheLaterSaveWinsASharedValue)
{
    const fs::path file = at("registry.reg");
    write(file, std::string(kSection) + "\n\"1\"=\"100\"\n\"2\"=\"100\"\n\"3\"=\"100\"\n\"4\"=\"100\"\n");
    {
        Registry first(file);
        Registry second(file);
        // Both open before either saves, so each starts from 100 for all four values. The second
        // then saves 2=90, 3=130 and 4=120; the first, closing later, puts 1=70 and 2=80 over that
        // and leaves 3 and 4 alone.
        ASSERT_TRUE(first.openKey(kKey, false));
        ASSERT_TRUE(second.openKey(kKey, false));
        first.writeString("1", "70");
        first.writeString("2", "80");
        first.writeString("3", "100");  // as read: no change
        second.writeString("4", "120");
        second.writeString("2", "90");
        second.writeString("3", "130");
        ASSERT_TRUE(second.closeKey());
        ASSERT_TRUE(first.closeKey());
    }
    EXPECT_EQ(stored(file, "1"), "70");
    EXPECT_EQ(stored(file, "2"), "80") << "the later save wins a value both changed";
    EXPECT_EQ(stored(file, "3"), "130") << "a value written as it was read is no change";
    EXPECT_EQ(stored(file, "4"), "120");
}

TEST_F(SettingsFile, WritersSavingTogetherLoseNoSave)
{
    // Nothing creates the veldrin directory beforehand, so the first saves must make it, possibly
    // several at once.
    const fs::path file = at("veldrin/registry.reg");
    constexpr int kWriters = 8;
    constexpr int kRounds = 25;
    // The pipe is a starting gate. A read returns 0 only once every copy of the write end is
    // closed, so each child closes its own copy and waits until the parent closes the last one
    // after the fork loop.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit: returning into the test would run the fixture's
        // TearDown and delete the directory under the other writers.
        if (pid == 0) {
            ::close(gate[1]);
            char go = 0;
            const bool opened = ::read(gate[0], &go, 1) == 0;  // all start when the gate closes
            int failures = opened ? 0 : 1;
            for (int r = 0; r < kRounds; ++r)
                if (!save(file, "w" + std::to_string(w), std::to_string(r)))
                    ++failures;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The exit status means something only after a normal exit, so a child killed by a signal
        // fails on the first half.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
    }
    // Each writer has a value of its own, w0 to w7, and writes 0 to 24 in turn. Anything but 24
    // means that another process's save undid its last one.
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(stored(file, "w" + std::to_string(w)), std::to_string(kRounds - 1)) << "writer " << w;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary was left behind";
}

}  // namespace
