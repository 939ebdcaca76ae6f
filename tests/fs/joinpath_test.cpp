/*
 * Checks the helpers that join, cut, judge and rewrite path text, mostly with tables of inputs and
 * expected results. Expected values use SEP where a helper adds a separator itself, and fixed
 * slashes or backslashes where the input's own must survive, so the same rows hold on each
 * platform. The name checks give one answer everywhere, with Windows' stricter rules applied on
 * other systems too.
 */
#include "fs/joinpath.h"

#include <gtest/gtest.h>

#include "platform_traits.h"
#include "settings/launcherdefine.h"

namespace {
const std::string SEP = Platform::PATH_SEPARATOR_TEXT;
}

TEST(JoinPath, InsertsTheSeparatorOnlyWhereMissing) {
  struct Case {
    // Refers to an array that lives as long as cases because Case is an aggregate filled in place
    // with braces. A constructor, or copying the rows into a vector, would leave it dangling.
    std::initializer_list<std::string_view> parts;
    std::string expected;
  };
  // Each part but the last is followed by a separator unless it ends in one of either kind. An
  // empty part has none, so {"a", "", "b"} gets two in a row, and an empty first part yields a
  // path that starts with a separator.
  const Case cases[] = {
      {{"D:\\a\\", "b"}, "D:\\a\\b"},
      {{"D:\\a", "b"}, "D:\\a" + SEP + "b"},
      {{"D:\\a/", "b"}, "D:\\a/b"},
      {{"/opt/x/", "engine2/", "gameTmp", "g1"}, "/opt/x/engine2/gameTmp" + SEP + "g1"},
      {{"", "b"}, SEP + "b"},
      {{"a", "", "b"}, "a" + SEP + SEP + "b"},
      {{"a", "b/"}, "a" + SEP + "b/"},
      {{"only"}, "only"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Files::joinPath(c.parts), c.expected) << c.expected;
}

TEST(DirectoryOf, KeepsEverythingUpToTheLastSeparatorOfEitherKind) {
  // Works on the text alone: "/opt/x/launcher" loses its last name even if it is a directory, and
  // a name without a separator gives an empty string, not ".".
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/opt/x/launcher/MorvikLauncher", "/opt/x/launcher/"},
      {"C:\\Games\\x\\launcher\\MorvikLauncher.exe", "C:\\Games\\x\\launcher\\"},
      {"C:\\Games/x\\launcher.exe", "C:\\Games/x\\"},
      {"C:/Games\\x/launcher.exe", "C:/Games\\x/"},
      {"/opt/x/launcher/", "/opt/x/launcher/"},
      {"/opt/x/launcher", "/opt/x/"},
      {"/", "/"},
      {"/MorvikLauncher", "/"},
      {"\\\\server\\share\\a.md5", "\\\\server\\share\\"},
      {"MorvikLauncher", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Files::directoryOf(c.path), c.expected) << c.path;
}

TEST(JoinPath, ProjectLayoutByConcatenation) {
  const std::string project = "/games/x/";
  // The constant brings its own trailing separator but no leading one, so plain concatenation
  // needs a project path that ends in one.
  EXPECT_EQ(project + Settings::DIR_ENGINE2, "/games/x/engine2" + SEP);
  EXPECT_EQ(project + Settings::DIR_ENGINE2 + Settings::GAME_EXE_ENGINE2, "/games/x/engine2" + SEP + "engine2.dat");
}

TEST(ContainedEntryName, AcceptsOnlyNamesThatStayInsideOnEverySystem) {
  // A ".." component is refused wherever it stands, even in "a/..", which would not leave the
  // start; dots inside a longer name, as in "..a/b..c", are fine.
  const struct {
    std::string name;
    bool contained;
  } cases[] = {
      {"a.txt", true},
      {"Media/sub/a.txt", true},
      {"Media\\sub\\a.txt", true},
      {"Media/", true},
      {"./a.txt", true},
      {"a//b", true},
      {"..a/b..c", true},
      {"caf\xc3\xa9/\xe6\x97\xa5.txt", true},
      {"", false},
      {"/etc/passwd", false},
      {"\\server\\share\\x", false},
      {"C:/Windows/x", false},
      {"C:x", false},
      {"..", false},
      {"../x", false},
      {"a/../../x", false},
      {"a\\..\\..\\x", false},
      {"a/..", false},
      {"a/nul.txt", false},
      {"COM1", false},
      {"a/b:stream", false},
      {"a/b./c", false},
      {"a/b /c", false},
      {"a/b?c", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Files::isContainedEntryName(c.name), c.contained) << c.name;
}

TEST(SafePathComponent, AcceptsOnlySingleNames) {
  for (const char* good : {"1001", "g1", "my game", "a.b", ".hidden", "CONFIG", "com10", "lpt", "nul_x", "caf\xc3\xa9"})
    EXPECT_TRUE(Files::isSafePathComponent(good)) << good;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "C:", "x\n"}) {
    EXPECT_FALSE(Files::isSafePathComponent(bad)) << bad;
  }
  // The explicit length keeps the NUL in the name; as a plain C string it would end at "a" and be
  // accepted.
  EXPECT_FALSE(Files::isSafePathComponent(std::string_view("a\0b", 3)));
}

// Names that Windows reads as another entry, a device or a stream, refused on
// every system so that a package or a server name means the same everywhere.
TEST(SafePathComponent, RefusesNamesWindowsWouldChange) {
  // Device names count in any letter case and with any extension: "aux.tar.gz" is judged by "aux",
  // and "nul .txt" by "nul" without its space.
  for (const char* bad : {"CON", "con", "Nul", "PRN.txt", "aux.tar.gz", "COM1", "com9.log", "LPT3", "nul .txt",
                          "a:stream", "name.", "name ", "...", "a*b", "a?b", "a<b", "a>b", "a|b", "a\"b"}) {
    EXPECT_FALSE(Files::isSafePathComponent(bad)) << bad;
    EXPECT_FALSE(Files::isPortableNameComponent(bad)) << bad;
  }
  // Components of a longer path: the traversal names are judged elsewhere.
  for (const char* good : {"", ".", "..", "res", "a.png", "COM0", "LPT10", "CONSOLE"}) {
    // Since "" and ".." pass here, this check alone does not keep a path inside a folder.
    EXPECT_TRUE(Files::isPortableNameComponent(good)) << good;
  }
}

// Names taken from URLs keep their text; only what Windows refuses in a name
// is replaced.
TEST(PortableFileName, ReplacesWhatWindowsRefuses) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"game.zip", "game.zip"},  {"game.zip?v=31", "game.zip_v=31"},     {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"tab\there", "tab_here"}, {"caf\xc3\xa9&x=1", "caf\xc3\xa9&x=1"}, {"", ""},
  };
  for (const auto& row : rows) {
    const std::string name = Files::portableFileName(row.in);
    EXPECT_EQ(row.out, name) << row.in;
    // Whatever comes out must pass the component check, the empty name included.
    EXPECT_TRUE(Files::isPortableNameComponent(name)) << name;
  }
}
