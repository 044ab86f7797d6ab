// The registry stand-in: typed values read back from the file, keys created
// on demand, other keys kept, failures reported as false.
#include "platform/desktop/Registry.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using platform::Registry;
using platform::RegType;

// Checks platform::Registry against .reg text files in temporary directories, both by the values
// it returns and by the exact text on disk. A test opens a key, which later reads and writes then
// refer to, and closes it or lets the destructor write the changes. The key path here leaves out
// the root, which the files spell out as HKEY_LOCAL_MACHINE. The last test changes environment
// variables of the whole process and must put them back.
constexpr const char* kKey = "SOFTWARE\\VELDRIN\\FREEWARE";

// Only builds the path. `name` may contain a folder, as in sub/registry.reg, and that folder is
// not created here.
std::filesystem::path tempFile(const QTemporaryDir& dir, const char* name = "registry.reg")
{
    return std::filesystem::path(dir.path().toStdString()) / name;
}

// Binary mode keeps line ends as given, which the CRLF case needs. The stream is a temporary, so
// the text is flushed and the file closed before the caller goes on.
void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

// Returns the bytes unchanged for exact comparison; a file that cannot be opened gives an empty
// string.
std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each case gets its own directory and file, opens the key without creating it and asks for one
// value's type and text.
TEST(Registry, ReadsTypedValuesFromTheFile)
{
    struct Case {
        const char* name;
        const char* fileText;
        // Whether openKey finds the key without creating it. Where it does not, the value is
        // expected to look like a missing one: type None and empty text.
        bool opens;
        const char* value;
        RegType type;
        std::optional<std::string> text;  // nullopt: reading raises RegistryError
    };
    // In the escapes case the file holds a\"b\\c between its quotes, which must read as a"b\c.
    // Missing values read as empty text, while values of another type raise an error.
    const Case cases[] = {
        {"string", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\FREEWARE]\n\"1\"=\"150\"\n", true, "1", RegType::String,
            "150"},
        {"crlf and header",
            "Windows Registry Editor Version "
            "5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\FREEWARE]\r\n\"2\"=\"75\"\r\n",
            true, "2", RegType::String, "75"},
        {"names ignore case", "[hkey_local_machine\\software\\Veldrin\\freeware]\n\"Speed\"=\"x\"\n", true, "SPEED",
            RegType::String, "x"},
        {"escapes", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\FREEWARE]\n\"q\"=\"a\\\"b\\\\c\"\n", true, "q",
            RegType::String, "a\"b\\c"},
        {"missing value reads empty", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\FREEWARE]\n\"1\"=\"150\"\n", true, "3",
            RegType::None, ""},
        {"dword is no string", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\FREEWARE]\n\"2\"=dword:00000032\n", true, "2",
            RegType::DWord, std::nullopt},
        {"binary is no string", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\FREEWARE]\n\"2\"=hex:31,32\n", true, "2",
            RegType::Other, std::nullopt},
        {"unterminated string is raw", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\FREEWARE]\n\"2\"=\"12\n", true, "2",
            RegType::Other, std::nullopt},
        {"later line wins", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\FREEWARE]\n\"1\"=\"1\"\n\"1\"=\"2\"\n", true, "1",
            RegType::String, "2"},
        {"other key only", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OTHER]\n\"1\"=\"150\"\n", false, "1", RegType::None, ""},
        {"values before any key", "\"1\"=\"150\"\n", false, "1", RegType::None, ""},
        {"garbage", "\x01\x02[\n=\"\n@@@\n", false, "1", RegType::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const auto file = tempFile(dir);
        writeText(file, c.fileText);
        Registry reg(file);
        ASSERT_EQ(reg.openKey(kKey, false), c.opens);
        EXPECT_EQ(reg.valueType(c.value), c.type);
        if (c.text) {
            EXPECT_EQ(reg.readString(c.value), *c.text);
        } else {
            // Caught by hand so that the message can be compared too; returning without an error
            // is reported as a failure.
            try {
                reg.readString(c.value);
                ADD_FAILURE() << "no error raised";
            } catch (const platform::RegistryError& e) {
                EXPECT_EQ(std::string(e.what()), "Invalid data type for '" + std::string(c.value) + "'.");
            }
        }
        EXPECT_TRUE(reg.closeKey());
        // Compared after closeKey, the point where changes would be written, so even CRLF line
        // ends and garbage must survive byte for byte.
        EXPECT_EQ(readText(file), c.fileText) << "reading must not rewrite the file";
    }
}

// The folder sub does not exist either. A refused open must leave nothing on disk and no key open,
// and a write after it returns false instead of raising.
TEST(Registry, OpenWithoutCreateFailsWithoutFile)
{
    QTemporaryDir dir;
    const auto file = tempFile(dir, "sub/registry.reg");
    Registry reg(file);
    EXPECT_FALSE(reg.openKey(kKey, false));
    EXPECT_FALSE(reg.hasOpenKey());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(reg.writeString("1", "100")) << "no key open";
}

// Uses three Registry objects in turn, so what one writes reaches the next only through the file.
TEST(Registry, CreatesTheKeyAndKeepsOtherKeys)
{
    QTemporaryDir dir;
    const auto file = tempFile(dir, "veldrin/registry.reg");
    {
        Registry reg(file);
        ASSERT_TRUE(reg.openKey("SOFTWARE\\OTHER", true));
        EXPECT_TRUE(std::filesystem::exists(file)) << "the key is written when created";
        reg.writeDWord("n", 0x32);
        // An empty name means the key's default value, which the file spells as @.
        reg.writeString("", "default");
        ASSERT_TRUE(reg.closeKey());
    }
    {
        Registry reg(file);
        ASSERT_TRUE(reg.openKey(kKey, true));
        reg.writeString("1", "150");
        reg.writeString("2", "say \"hi\"\\");
        reg.writeString("1", "120");  // replaces, keeps its place
    }                                 // the destructor writes
    // Fixes the whole layout: header, a blank line before each key, and keys and values in the
    // order they were first written. "1" stays ahead of "2" although its last write came later.
    EXPECT_EQ(readText(file), "Windows Registry Editor Version 5.00\n"
                              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\OTHER]\n"
                              "\"n\"=dword:00000032\n"
                              "@=\"default\"\n"
                              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\FREEWARE]\n"
                              "\"1\"=\"120\"\n"
                              "\"2\"=\"say \\\"hi\\\"\\\\\"\n");
    Registry reg(file);
    ASSERT_TRUE(reg.openKey(kKey, false));
    EXPECT_EQ(reg.readString("2"), "say \"hi\"\\");
    // Opens another key without closing the first; the reads after it must come from the new key.
    ASSERT_TRUE(reg.openKey("SOFTWARE\\OTHER", false));
    EXPECT_EQ(reg.valueType("n"), RegType::DWord);
    EXPECT_EQ(reg.readString(""), "default");
}

TEST(Registry, CreateFailsWhereNoFileCanBeWritten)
{
    QTemporaryDir dir;
    const auto blocker = tempFile(dir, "blocker");
    // A regular file in the place of a parent folder makes creation fail whatever rights the test
    // runs with.
    writeText(blocker, "a file where a folder should be");
    Registry underFile(blocker / "registry.reg");
    EXPECT_FALSE(underFile.openKey(kKey, true));

    // A path that is a folder cannot be read, and is never replaced.
    const auto folder = tempFile(dir, "folder.reg");
    std::filesystem::create_directory(folder);
    Registry atFolder(folder);
    EXPECT_FALSE(atFolder.openKey(kKey, false));
    EXPECT_FALSE(atFolder.openKey(kKey, true));
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // The braces matter: with round brackets this line would declare a function instead of an
    // object.
    Registry nowhere{std::filesystem::path()};
    EXPECT_FALSE(nowhere.openKey(kKey, true));
}

// Checks the order of choice: an absolute XDG_CONFIG_HOME, then .config under HOME, then an empty
// path when neither is set.
TEST(Registry, DefaultFileFollowsTheConfigurationHome)
{
    // Copies the value, because the pointer from getenv may not outlive a later setenv. nullopt
    // keeps an unset variable apart from an empty one.
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    // A variable that was unset is removed again, not set to an empty string.
    const auto restore = [](const char* name, const std::optional<std::string>& v) {
        if (v)
            ::setenv(name, v->c_str(), 1);
        else
            ::unsetenv(name);
    };
    // Both are saved before the first change. The checks below are EXPECT and not ASSERT, so a
    // failed one still reaches the restore calls at the end.
    const auto xdg = saved("XDG_CONFIG_HOME");
    const auto home = saved("HOME");

    ::setenv("XDG_CONFIG_HOME", "/tmp/conf", 1);
    EXPECT_EQ(Registry::defaultFile(), std::filesystem::path("/tmp/conf/veldrin/registry.reg"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the base directory rules say
    ::setenv("HOME", "/home/singer", 1);
    EXPECT_EQ(Registry::defaultFile(), std::filesystem::path("/home/singer/.config/veldrin/registry.reg"));
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    EXPECT_TRUE(Registry::defaultFile().empty());

    restore("XDG_CONFIG_HOME", xdg);
    restore("HOME", home);
}

}  // namespace
