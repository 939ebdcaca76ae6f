/*
 * Checks how a project's identity is made, stored in launcher/installation.id and read back on
 * later runs. Each test puts that file, or its directory, into a certain state, calls
 * installationId and compares the returned value with the file content and the captured log.
 * Together they fix the contract that the caller gets a well-formed identity even when the stored
 * one is absent, damaged or cannot be written.
 */
#include "install/installationid.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/testsupport.h"

namespace fs = std::filesystem;
using morvik_test::LogCapture;
using morvik_test::readFile;
using morvik_test::TempDir;
using morvik_test::writeFile;

namespace {

class InstallationIdTest : public ::testing::Test {
 protected:
  fs::path idFile() const { return project.path() / "launcher" / "installation.id"; }
  // The directory has to exist beforehand for the identity to be saved; the last test removes it
  // to provoke the unsaved case.
  void SetUp() override { fs::create_directories(project.path() / "launcher"); }

  LogCapture log;
  TempDir project;
};

TEST_F(InstallationIdTest, MissingIdentityIsMadeOnceLoggedAndKeptAcrossRuns) {
  const std::string id = Install::installationId(project.dir());
  EXPECT_TRUE(Install::isInstallationId(id)) << id;
  EXPECT_EQ(readFile(idFile()), id + "\n");
  EXPECT_EQ(morvik_test::countOf(log.text(), "[INFO]: installation identity created: " + id), 1u) << log.text();

  EXPECT_EQ(Install::installationId(project.dir()), id);
  // Counting the shorter phrase also catches a damage warning, so the total of 1 means the second
  // call logged neither kind of message.
  EXPECT_EQ(morvik_test::countOf(log.text(), "installation identity"), 1u) << "a kept identity is not logged again";
}

TEST_F(InstallationIdTest, DamagedIdentityIsReplacedAndLogged) {
  // A valid identity has 36 characters in lower case. The damaged variants below include one of 35
  // characters, one of 72, one in upper case and one with a plus in place of a hyphen.
  const std::string valid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  for (const std::string& damaged :
       {std::string(), std::string("not an identity"), std::string(valid.substr(1)),
        std::string("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"), valid + valid,
        std::string("0f1e2d3c+4b5a-4978-8695-a4b3c2d1e0f9"), std::string("\xff\xfe\0", 3)}) {
    SCOPED_TRACE(damaged);
    writeFile(idFile(), damaged);
    const std::string id = Install::installationId(project.dir());
    EXPECT_TRUE(Install::isInstallationId(id)) << id;
    EXPECT_NE(id, damaged);
    EXPECT_EQ(readFile(idFile()), id + "\n");
    // The log keeps the messages of earlier rounds; including the new identity in the searched
    // text ties the match to this round.
    EXPECT_NE(log.text().find("[WARNING]: installation identity in " + idFile().string() +
                              " is damaged, made a new one: " + id),
              std::string::npos)
        << log.text();
  }
}

TEST_F(InstallationIdTest, StoredIdentityIsReadWithOrWithoutItsLineEnd) {
  const std::string valid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  for (const std::string& text : {valid, valid + "\n", valid + "\r\n"}) {
    writeFile(idFile(), text);
    EXPECT_EQ(Install::installationId(project.dir()), valid);
  }
  // Accepting a stored identity logs nothing, so a line end must not count as damage.
  EXPECT_EQ(log.text().find("installation identity"), std::string::npos) << log.text();
}

TEST_F(InstallationIdTest, IdentityThatCannotBeStoredStillServesTheRun) {
  fs::remove_all(project.path() / "launcher");
  const std::string id = Install::installationId(project.dir());
  EXPECT_TRUE(Install::isInstallationId(id));
  EXPECT_NE(log.text().find("this run uses it unsaved"), std::string::npos) << log.text();
}

}  // namespace
