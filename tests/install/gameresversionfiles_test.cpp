/*
 * Checks the version files of the game resources: a JSON document with one number per resource
 * kind, a plain text file per game map, and the engine's own version file. The engine kind in the
 * launch settings selects the directory of the JSON files and also what a missing resource
 * document reads as, 0 on the new engine and -1 on the old. GameResVersionFiles loads the document
 * once and keeps it, so tests that change the file behind its back either reload it or create a
 * second object. Writes go through the kept document to the file, and a write for the game itself
 * also updates the shared RunState.
 */
#include "install/gameresversionfiles.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "settings/launchsettings.h"
#include "settings/runstate.h"
#include "support/testsupport.h"

using morvik_test::countOf;
using morvik_test::LogCapture;
using morvik_test::readFile;
using morvik_test::TempDir;
using morvik_test::writeFile;

namespace {

class GameResFiles : public ::testing::Test {
 protected:
  // Makes the directories for both engines and for the map of game 1001, but no version files, so
  // each test starts with all of them missing.
  void SetUp() override {
    std::filesystem::create_directories(project_.path() / "client");
    std::filesystem::create_directories(project_.path() / "engine2" / "gameTmp" / "1001");
  }

  // The engine kind is read at every call, so a test may switch it.
  void useEngine(bool newEngine) { run_.newEngine = newEngine; }
  std::filesystem::path engineDir() const { return project_.path() / (run_.newEngine ? "engine2" : "client"); }
  std::filesystem::path versionFile() const { return engineDir() / "game_res_version.json"; }
  // Map files are under "engine2" whichever engine is selected, unlike versionFile().
  std::filesystem::path mapFile() const { return project_.path() / "engine2" / "gameTmp" / "1001" / "version"; }

  TempDir project_;
  // Members are built in the order of declaration: run_ needs project_, and files_ needs both run_
  // and runState_. Keep this order.
  LaunchSettings run_{.newEngine = true, .gameType = "1001", .projectDir = project_.dir()};
  RunState runState_;
  GameResVersionFiles files_{run_, runState_};
};

}  // namespace

TEST_F(GameResFiles, Paths) {
  EXPECT_EQ(files_.gameResVersionFilePath(),
            project_.dir() + morvik_test::nativeSeparators("engine2/game_res_version.json"));
  EXPECT_EQ(engineVersionFilePath(run_),
            project_.dir() + morvik_test::nativeSeparators("engine2/Media/engineVersion.json"));
  EXPECT_EQ(files_.gameMapVersionFilePath("g7"),
            project_.dir() + morvik_test::nativeSeparators("engine2/gameTmp/g7/version"));
  useEngine(false);
  EXPECT_EQ(files_.gameResVersionFilePath(),
            project_.dir() + morvik_test::nativeSeparators("client/game_res_version.json"));
  EXPECT_EQ(engineVersionFilePath(run_),
            project_.dir() + morvik_test::nativeSeparators("client/Media/engineVersion.json"));
  // The old engine is selected here, yet the map directory stays under "engine2".
  EXPECT_EQ(files_.gameMapDir("g7"), project_.dir() + morvik_test::nativeSeparators("engine2/gameTmp/g7"));
}

TEST_F(GameResFiles, NewEngineWithoutFileStartsEmptyAndTheFirstWriteCreatesIt) {
  LogCapture log;
  EXPECT_EQ(files_.getLocalGameResVersion("ENGINE_COMMON_V2"), 0);
  EXPECT_NE(log.text().find("[INFO]: createGameResJsonRoot: open file fail: " + versionFile().string() +
                            ", create a new one!\n"),
            std::string::npos)
      << log.text();
  // Reading starts an empty document in memory only; the file appears with the first write.
  EXPECT_FALSE(std::filesystem::exists(versionFile()));

  EXPECT_TRUE(files_.writeLocalGameResVersion("GAME", 35));
  // The resource type "GAME" is stored under the game type of the launch settings, here "1001".
  EXPECT_EQ(readFile(versionFile()), "{\n\t\"1001\":\t35\n}\n");
  EXPECT_EQ(runState_.gameVersion(), "35");
  // Only writing translates "GAME" to the game type. A read looks for the name as given and finds
  // no such member.
  EXPECT_EQ(files_.getLocalGameResVersion("GAME"), 0);
  EXPECT_EQ(files_.getLocalGameResVersion("1001"), 35);
  const std::string text = log.text();
  EXPECT_NE(text.find("[INFO]: writeLocalGameResVersion begin, resType=GAME, version=35\n"), std::string::npos);
  EXPECT_NE(text.find("[INFO]: writeLocalGameResVersion end, resType=GAME, version=35, file=" + versionFile().string() +
                      "\n"),
            std::string::npos)
      << text;
}

TEST_F(GameResFiles, OldEngineWithoutFileReadsMinusOneUntilTheFirstWriteCreatesIt) {
  useEngine(false);
  LogCapture log;
  EXPECT_EQ(files_.getLocalGameResVersion("ENGINE_COMMON_V1"), -1);
  // On the old engine a failed load is not remembered: the second read tries the file again, which
  // is why the error is logged twice.
  EXPECT_EQ(files_.getLocalGameResVersion("ENGINE_COMMON_V1"), -1);
  const std::string text = log.text();
  EXPECT_EQ(countOf(text, "[ERROR]: createGameResJsonRoot: open file fail: " + versionFile().string() + "\n"), 2u)
      << text;
  EXPECT_FALSE(std::filesystem::exists(versionFile()));

  EXPECT_TRUE(files_.writeLocalGameResVersion("ENGINE_COMMON_V1", 4));
  EXPECT_EQ(readFile(versionFile()), "{\n\t\"ENGINE_COMMON_V1\":\t4\n}\n");
  // Names are looked up in any letter case.
  EXPECT_EQ(files_.getLocalGameResVersion("engine_common_v1"), 4);
}

TEST_F(GameResFiles, UpdatesInPlaceIgnoringCaseAndAppendsNewKeys) {
  writeFile(versionFile(), R"({"engine_common_v2": 3, "DECORATION": 7, "1001": 2})");
  ASSERT_TRUE(files_.writeLocalGameResVersion("ENGINE_COMMON_V2", 12));
  // This type also stands for the game, so it changes "1001" from 2 to 40 and the version in the
  // run state, and adds no member of its own.
  ASSERT_TRUE(files_.writeLocalGameResVersion("ENGINE_COMMON_V2_MOBILE_EDITOR_GAME", 40));
  ASSERT_TRUE(files_.writeLocalGameResVersion("NEW_KIND", 1));
  // A member that exists keeps its place and its spelling, "engine_common_v2"; only an unknown
  // name is added at the end.
  EXPECT_EQ(readFile(versionFile()),
            "{\n\t\"engine_common_v2\":\t12,\n\t\"DECORATION\":\t7,\n\t\"1001\":\t40,\n\t\"NEW_KIND\":\t1\n}\n");
  EXPECT_EQ(runState_.gameVersion(), "40");
}

TEST_F(GameResFiles, MemberOfAnotherTypeIsReplacedByTheNumber) {
  writeFile(versionFile(), R"({"Decoration": "7", "ENGINE_COMMON_V2": 1})");
  // The text "7" is not converted; a member that is not a number reads as 0.
  EXPECT_EQ(files_.getLocalGameResVersion("DECORATION"), 0);
  ASSERT_TRUE(files_.writeLocalGameResVersion("DECORATION", 8));
  EXPECT_EQ(readFile(versionFile()), "{\n\t\"Decoration\":\t8,\n\t\"ENGINE_COMMON_V2\":\t1\n}\n");
}

// A damaged file counts as missing: read like one (0 on the new engine, -1 on
// the old), logged, and rewritten whole by the first record of this run.
TEST_F(GameResFiles, DamagedFileIsReadAsMissingAndRewrittenWhole) {
  for (bool newEngine : {true, false}) {
    useEngine(newEngine);
    // Cut-off JSON, valid JSON that is not an object, an empty file and plain text are all treated
    // alike.
    for (const char* content : {"{\"ENGINE_COMMON_V2\": ", "[1, 2]", "17", "", "not json"}) {
      SCOPED_TRACE(::testing::Message() << (newEngine ? "new engine, " : "old engine, ") << '"' << content << '"');
      writeFile(versionFile(), content);
      LogCapture log;
      // A new object for each content, since files_ would keep the document it loaded first.
      GameResVersionFiles files{run_, runState_};
      EXPECT_EQ(files.getLocalGameResVersion("ENGINE_COMMON_V2"), newEngine ? 0 : -1);
      EXPECT_TRUE(files.writeLocalGameResVersion("ENGINE_COMMON_V2", 3));
      EXPECT_EQ(readFile(versionFile()), "{\n\t\"ENGINE_COMMON_V2\":\t3\n}\n");
      EXPECT_GE(countOf(log.text(), "[ERROR]: createGameResJsonRoot: damaged file " + versionFile().string()), 1u)
          << log.text();
      // A second object has nothing in memory, so the 3 it returns must come from the file.
      GameResVersionFiles reread{run_, runState_};
      EXPECT_EQ(reread.getLocalGameResVersion("ENGINE_COMMON_V2"), 3);
    }
  }
}

// Only a file that exists but cannot be read is left alone.
TEST_F(GameResFiles, UnreadableFileIsNotOverwritten) {
  // A directory in the file's place is something that exists but cannot be read as a file.
  std::filesystem::create_directories(versionFile());
  LogCapture log;
  // The write stops at loading the document, before anything on the disk is replaced.
  EXPECT_FALSE(files_.writeLocalGameResVersion("ENGINE_COMMON_V2", 3));
  EXPECT_TRUE(std::filesystem::is_directory(versionFile()));
  EXPECT_NE(log.text().find("[ERROR]: writeLocalGameResVersion, initGameResJsonRoot failed\n"), std::string::npos)
      << log.text();
}

TEST_F(GameResFiles, ReloadSeesTheFileDeletedByAClientUpdate) {
  writeFile(versionFile(), R"({"ENGINE_COMMON_V2": 5})");
  EXPECT_EQ(files_.getLocalGameResVersion("ENGINE_COMMON_V2"), 5);
  std::filesystem::remove(versionFile());
  EXPECT_EQ(files_.getLocalGameResVersion("ENGINE_COMMON_V2"), 5);  // loaded once, kept
  // Loading again drops the kept document. On the new engine a missing file is a success with an
  // empty document, so the version is now 0.
  EXPECT_TRUE(files_.initGameResJsonRoot());
  EXPECT_EQ(files_.getLocalGameResVersion("ENGINE_COMMON_V2"), 0);
  useEngine(false);
  // The path now leads to "client", where there is no file either; on the old engine that is a
  // failed load, and the read gives -1.
  EXPECT_FALSE(files_.initGameResJsonRoot());
  EXPECT_EQ(files_.getLocalGameResVersion("ENGINE_COMMON_V1"), -1);
}

TEST_F(GameResFiles, FailedWriteKeepsTheValueInMemory) {
  writeFile(versionFile(), R"({"ENGINE_COMMON_V2": 5})");
  // This read loads the document, so the write below gets past loading and fails only when it
  // replaces the file.
  ASSERT_EQ(files_.getLocalGameResVersion("ENGINE_COMMON_V2"), 5);
  // A directory where the file should be: the replace cannot happen.
  std::filesystem::remove(versionFile());
  std::filesystem::create_directories(versionFile() / "blocker");
  LogCapture log;
  EXPECT_FALSE(files_.writeLocalGameResVersion("ENGINE_COMMON_V2", 6));
  // The new value is set in the kept document before the file is written, and a failed write does
  // not take it back.
  EXPECT_EQ(files_.getLocalGameResVersion("ENGINE_COMMON_V2"), 6);
  EXPECT_NE(log.text().find("[ERROR]: doWriteLocalGameResVersion: write file failed: " + versionFile().string() + "\n"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("writeLocalGameResVersion end"), std::string::npos);

  // Without the engine directory the new file cannot even be opened, which is reported with a
  // different message from the failed replace above.
  std::filesystem::remove_all(engineDir());
  Files::JsonDocument empty(cJSON_CreateObject());
  EXPECT_FALSE(GameResVersionFiles::writeVersionDocument(versionFile().string(), empty.get()));
  EXPECT_NE(log.text().find("[ERROR]: doWriteLocalGameResVersion: open file failed: " + versionFile().string() + "\n"),
            std::string::npos)
      << log.text();
}

TEST_F(GameResFiles, MapVersionFile) {
  struct Case {
    const char* content;
    std::uint64_t expected;
  };
  // Leading blanks and line ends are skipped. 18446744073709551615 is the largest 64-bit value;
  // one more gives 0 rather than being cut to the limit. "-3" gives 0 as well, where strtoull
  // would return a huge number.
  const Case cases[] = {
      {"42\n", 42}, {"  \n 7", 7}, {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", 0}, {"abc", 0},
      {"", 0},      {"-3", 0},
  };
  for (const Case& c : cases) {
    writeFile(mapFile(), c.content);
    EXPECT_EQ(files_.getLocalGameMapVersion("1001"), c.expected) << c.content;
  }
  std::filesystem::remove(mapFile());
  // A missing file reads as 0, the same as an unreadable number, so callers cannot tell the two
  // apart.
  EXPECT_EQ(files_.getLocalGameMapVersion("1001"), 0u);

  EXPECT_TRUE(files_.writeLocalGameMapVersion("1001", 42));
  EXPECT_EQ(readFile(mapFile()), "42\n");
  EXPECT_EQ(files_.getLocalGameMapVersion("1001"), 42u);

  useEngine(false);
  // The old engine has no map version: the read gives 0 although the file still says 42, and the
  // write below reports success but leaves the file as it is.
  EXPECT_EQ(files_.getLocalGameMapVersion("1001"), 0u);
  EXPECT_TRUE(files_.writeLocalGameMapVersion("1001", 50));
  EXPECT_EQ(readFile(mapFile()), "42\n");
}

TEST_F(GameResFiles, MapVersionFileRefusesOtherPlacesAndReportsFailure) {
  LogCapture log;
  // The game type becomes a directory name, so a parent step, a separator or an empty name is
  // refused for reading and writing alike.
  for (const char* gameType : {"..", "../../client", "a/b", ""}) {
    EXPECT_FALSE(files_.writeLocalGameMapVersion(gameType, 1)) << gameType;
    EXPECT_EQ(files_.getLocalGameMapVersion(gameType), 0u) << gameType;
  }
  // These are the places the refused names would have reached: ".." leads from "engine2/gameTmp"
  // to "engine2", and "../../client" to the client directory.
  EXPECT_FALSE(std::filesystem::exists(project_.path() / "engine2" / "version"));
  EXPECT_FALSE(std::filesystem::exists(project_.path() / "client" / "version"));
  // The name is acceptable, but the write does not create the directory and fails.
  EXPECT_FALSE(files_.writeLocalGameMapVersion("2002", 1));  // its directory does not exist
  const std::string text = log.text();
  EXPECT_NE(text.find("[ERROR]: writeLocalGameMapVersion: write file failed: " + project_.dir() +
                      morvik_test::nativeSeparators("engine2/gameTmp/2002/version")),
            std::string::npos)
      << text;
}

TEST_F(GameResFiles, HasLocalGameRes) {
  struct Case {
    const char* name;
    bool newEngine;
    const char* versions;  // null: no file
    const char* map;       // null: no map version file
    bool expected;
  };
  // Both engines need a game version above 0 for the current game type. The new engine also needs
  // a map version other than 0; the old one does without the map.
  const Case cases[] = {
      {"new engine, game and map", true, R"({"1001": 3})", "42\n", true},
      {"new engine, no map", true, R"({"1001": 3})", nullptr, false},
      {"new engine, map 0", true, R"({"1001": 3})", "0\n", false},
      {"old engine, no map", false, R"({"1001": 3})", nullptr, true},
      {"game version 0", false, R"({"1001": 0})", nullptr, false},
      {"other game only", true, R"({"1002": 3})", "42\n", false},
      {"case of the key ignored", false, R"({"1001": 1})", nullptr, true},
      {"no file, new engine", true, nullptr, "42\n", false},
      {"no file, old engine", false, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    // Must come before versionFile() is used, since the engine decides which directory the row's
    // file goes to.
    useEngine(c.newEngine);
    // Files of both engines are removed, so nothing from an earlier row can answer for this one.
    std::filesystem::remove(project_.path() / "engine2" / "game_res_version.json");
    std::filesystem::remove(project_.path() / "client" / "game_res_version.json");
    std::filesystem::remove(mapFile());
    if (c.versions != nullptr) writeFile(versionFile(), c.versions);
    if (c.map != nullptr) writeFile(mapFile(), c.map);
    // The row needs its own object to load the file just written.
    GameResVersionFiles files{run_, runState_};
    EXPECT_EQ(files.hasLocalGameRes(), c.expected) << c.name;
  }
}

TEST_F(GameResFiles, EngineVersion) {
  struct Case {
    const char* content;  // null: no file
    int expected;
  };
  // Unlike the resource document, this file gives -1 on both engines when it is missing, damaged
  // or lacks the member.
  const Case cases[] = {
      {R"({"engineVersion": 12})", 12},
      {R"({"EngineVersion": 3})", 3},
      {R"({"other": 12})", -1},
      {"not json", -1},
      {nullptr, -1},
  };
  for (bool newEngine : {true, false}) {
    useEngine(newEngine);
    for (const Case& c : cases) {
      // Clears the file of the previous row; the row without content relies on it.
      std::filesystem::remove_all(engineDir() / "Media");
      if (c.content != nullptr) writeFile(engineDir() / "Media" / "engineVersion.json", c.content);
      EXPECT_EQ(readLocalEngineVersion(run_), c.expected) << newEngine << " " << (c.content ? c.content : "(none)");
    }
  }
}

// Writes from the download thread while the worker thread reads.
TEST_F(GameResFiles, ConcurrentWritesAndReadsKeepOneDocument) {
  std::thread writer([&] {
    for (int i = 1; i <= 50; ++i) EXPECT_TRUE(files_.writeLocalGameResVersion("ENGINE_COMMON_V2", i));
  });
  // A second writer with another key: both change the same document, and neither may lose the
  // other's member.
  std::thread decorations([&] {
    for (int i = 1; i <= 50; ++i) EXPECT_TRUE(files_.writeLocalGameResVersion("DECORATION", i));
  });
  for (int i = 0; i < 100; ++i) {
    const int version = files_.getLocalGameResVersion("ENGINE_COMMON_V2");
    // 0 is seen until the first write and 1 to 50 after it. A -1 would mean that a reader met a
    // failed load.
    EXPECT_GE(version, 0);
    EXPECT_LE(version, 50);
  }
  // Both writers must be finished before the file is read again, or the final values would not be
  // settled.
  writer.join();
  decorations.join();
  GameResVersionFiles reread{run_, runState_};
  // The new object reads from the disk, so both last values must be together in the saved file.
  // Had a late save carried an older state of the other key, one of them would be below 50.
  EXPECT_EQ(reread.getLocalGameResVersion("ENGINE_COMMON_V2"), 50);
  EXPECT_EQ(reread.getLocalGameResVersion("DECORATION"), 50);
}
