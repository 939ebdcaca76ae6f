/*
 * Checks the dialog wording: which language a locale name selects, which texts each language
 * gives, and how amounts and folders are put into them. Parameterized suites compare one table row
 * at a time, while the plain tests loop over a shared language list and look for properties such
 * as no leftover placeholder. Expected strings are literal, so a change of wording has to be made
 * here too. The tests that read the user's language alter the process environment, so they work
 * through a guard object that puts the old values back.
 */
#include "frontend/dialogtexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

using DialogTexts::Language;

namespace {

// One locale name and the language it must select.
struct LocaleRow {
  const char* locale;
  Language language;
};

class DialogTextsLocale : public ::testing::TestWithParam<LocaleRow> {};

// The locale is streamed into the message so that a failure names the row that broke.
TEST_P(DialogTextsLocale, PicksTheTableOfTheLanguageCode) {
  EXPECT_EQ(DialogTexts::languageFromLocale(GetParam().locale), GetParam().language) << GetParam().locale;
}

// The rows fix the matching rules: letter case is ignored ("PT-br"), and the code ends at "_",
// "-", "@" or the end of the name. The code must match as a whole, so "espanol" does not count as
// "es" and stays neutral, as does the too short "e". Two codes may lead to one language, as "in"
// and "id" or "tl" and "fil" do.
INSTANTIATE_TEST_SUITE_P(
    Names, DialogTextsLocale,
    ::testing::Values(LocaleRow{"zh_CN.UTF-8", Language::Chinese}, LocaleRow{"zh_TW", Language::Chinese},
                      LocaleRow{"en_US.UTF-8", Language::English}, LocaleRow{"en", Language::English},
                      LocaleRow{"es_ES@euro", Language::Spanish}, LocaleRow{"pt_BR.UTF-8", Language::Portuguese},
                      LocaleRow{"id_ID.UTF-8", Language::Indonesian}, LocaleRow{"in_ID", Language::Indonesian},
                      LocaleRow{"vi_VN", Language::Vietnamese}, LocaleRow{"fil_PH.UTF-8", Language::Filipino},
                      LocaleRow{"tl_PH", Language::Filipino}, LocaleRow{"PT-br", Language::Portuguese},
                      LocaleRow{"C", Language::Neutral}, LocaleRow{"C.UTF-8", Language::Neutral},
                      LocaleRow{"POSIX", Language::Neutral}, LocaleRow{"", Language::Neutral},
                      LocaleRow{"de_DE.UTF-8", Language::Neutral}, LocaleRow{"espanol", Language::Neutral},
                      LocaleRow{"e", Language::Neutral}, LocaleRow{"fil-PH", Language::Filipino},
                      LocaleRow{"zh-Hans-CN", Language::Chinese}, LocaleRow{"id-ID", Language::Indonesian}));

// Expected texts of one language. The prefix includes its trailing space, where the language has
// one, because a name is meant to follow it directly.
struct TextRow {
  Language language;
  const char* retry;
  const char* unzipPrefix;
};

class DialogTextsTable : public ::testing::TestWithParam<TextRow> {};

TEST_P(DialogTextsTable, RetryCaptionAndUnzipPrefix) {
  EXPECT_EQ(DialogTexts::loadText(GetParam().language, DialogTexts::TEXT_RETRY), GetParam().retry);
  EXPECT_EQ(DialogTexts::loadText(GetParam().language, DialogTexts::TEXT_UNZIP_PREFIX), GetParam().unzipPrefix);
}

// Filipino shares the English unzip prefix, so only its retry caption tells the two tables apart.
// The Chinese prefix ends in a full-width colon without a space.
INSTANTIATE_TEST_SUITE_P(Languages, DialogTextsTable,
                         ::testing::Values(TextRow{Language::Neutral, "Retry", "Unzipping: "},
                                           TextRow{Language::Chinese, "重试", "解压："},
                                           TextRow{Language::English, "Retry", "Unzipping: "},
                                           TextRow{Language::Spanish, "Rever", "Descomprimiendo: "},
                                           TextRow{Language::Portuguese, "Tentar novamente", "Descompactando: "},
                                           TextRow{Language::Indonesian, "Mencoba kembali", "Membuka ritsleting: "},
                                           TextRow{Language::Vietnamese, "Thử lại", "Đang giải nén: "},
                                           TextRow{Language::Filipino, "Subukang muli", "Unzipping: "}));

// A number without an entry yields an empty string, not a failure.
TEST(DialogTexts, UnknownNumberHasNoText) {
  EXPECT_EQ(DialogTexts::loadText(Language::English, 103), "");
}

// Sets the three locale variables for one test and restores them afterwards.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (int i = 0; i < 3; ++i) {
      const char* value = std::getenv(kNames[i]);
      // Copied into a string because a later setenv or unsetenv may invalidate the pointer getenv
      // returned. An unset variable leaves the optional empty, which keeps it distinct from one
      // set to "".
      if (value != nullptr) m_saved[i] = value;
    }
  }
  // Variables that were unset at construction are removed again rather than set to "", so later
  // tests in the process see the original state.
  ~LocaleEnvironment() {
    for (int i = 0; i < 3; ++i) {
      if (m_saved[i]) {
        setenv(kNames[i], m_saved[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  // A null argument unsets the variable, while "" sets it to an empty value; the precedence test
  // needs both cases.
  void set(const char* all, const char* messages, const char* lang) {
    const char* values[3] = {all, messages, lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i] != nullptr) {
        setenv(kNames[i], values[i], 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }

 private:
  // The order must match the parameters of set() and the slots of m_saved, since all three are
  // paired by index.
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> m_saved[3];
};

TEST(DialogTexts, UserLanguageFollowsLocaleVariablePrecedence) {
  // Constructed before the first set() so that it saves the real environment.
  LocaleEnvironment environment;
  environment.set(nullptr, nullptr, "vi_VN.UTF-8");
  EXPECT_EQ(DialogTexts::userLanguage(), Language::Vietnamese);
  environment.set(nullptr, "es_ES.UTF-8", "vi_VN.UTF-8");
  EXPECT_EQ(DialogTexts::userLanguage(), Language::Spanish);
  environment.set("zh_CN.UTF-8", "es_ES.UTF-8", "vi_VN.UTF-8");
  EXPECT_EQ(DialogTexts::userLanguage(), Language::Chinese);
  // Empty values are passed over like unset ones, so LANG decides here.
  environment.set("", "", "pt_PT");
  EXPECT_EQ(DialogTexts::userLanguage(), Language::Portuguese);
  environment.set(nullptr, nullptr, nullptr);
  EXPECT_EQ(DialogTexts::userLanguage(), Language::Neutral);
  // "C" is a real value although it maps to the neutral language: it ends the search, and LANG's
  // Portuguese is not consulted.
  environment.set("C", nullptr, "pt_PT");
  EXPECT_EQ(DialogTexts::userLanguage(), Language::Neutral);
}

// Written out by hand: the loops below cover a new language only once it is added here.
constexpr Language kAllLanguages[] = {Language::Neutral,    Language::Chinese,    Language::English,
                                      Language::Spanish,    Language::Portuguese, Language::Indonesian,
                                      Language::Vietnamese, Language::Filipino};

TEST(DialogTexts, EveryLanguageExplainsEveryCause) {
  const DownloadFailure causes[] = {DownloadFailure::NotEnoughDiskSpace, DownloadFailure::NoNetwork,
                                    DownloadFailure::ServerUnreachable,  DownloadFailure::ServerBusy,
                                    DownloadFailure::PackageMissing,     DownloadFailure::PackageBroken};
  for (Language language : kAllLanguages) {
    // Started afresh for each language, because the neutral and English tables share wording and
    // would collide in a common set.
    std::set<std::string> seen;
    for (DownloadFailure cause : causes) {
      const std::string text = DialogTexts::failureCauseText(language, {cause, 0, {}});
      SCOPED_TRACE(std::to_string(static_cast<int>(language)) + " " + describe(cause) + ": " + text);
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(text.find('{'), std::string::npos) << "a placeholder was left";
      // insert() reports false in second when the same text was already given for another cause.
      EXPECT_TRUE(seen.insert(text).second) << "two causes read alike";
    }
    // An unclassified failure has no explanation, so the result is empty instead of a generic
    // sentence.
    EXPECT_EQ(DialogTexts::failureCauseText(language, {DownloadFailure::Other, 0, {}}), "");
  }
  // Each language its own words; English is also the neutral table's.
  EXPECT_EQ(DialogTexts::failureCauseText(Language::Neutral, {DownloadFailure::ServerBusy, 0, {}}),
            "The server is busy. Please try again later.");
  EXPECT_EQ(DialogTexts::failureCauseText(Language::Chinese, {DownloadFailure::ServerBusy, 0, {}}),
            "服务器繁忙，请稍后再试。");
}

TEST(DialogTexts, DiskLineNamesTheAmountAndTheFolderWhereTheLanguagePutsThem) {
  // 3 * 1048576 + 524288 bytes is 3.5 MB, with 1 MB taken as 1048576 bytes.
  const FailureReport full{DownloadFailure::NotEnoughDiskSpace, 3 * 1048576 + 524288, "/home/p/MorvikGo/download/"};
  EXPECT_EQ(DialogTexts::failureCauseText(Language::English, full),
            "Not enough disk space: 3.5 MB more needed in /home/p/MorvikGo/download/");
  EXPECT_EQ(DialogTexts::failureCauseText(Language::Chinese, full),
            "磁盘空间不足：/home/p/MorvikGo/download/ 还需要 3.5 MB");
  // The position of amount and folder varies by language, so only their presence is checked; the
  // decimal point and the unit stay the same in all of them.
  for (Language language : kAllLanguages) {
    const std::string text = DialogTexts::failureCauseText(language, full);
    EXPECT_NE(text.find("3.5 MB"), std::string::npos) << text;
    EXPECT_NE(text.find("/home/p/MorvikGo/download/"), std::string::npos) << text;
  }
}

TEST(DialogTexts, ANarrowPlaceShortensOnlyTheFolderFromItsStart) {
  const FailureReport full{DownloadFailure::NotEnoughDiskSpace, 1048576, "/home/p/MorvikGo/download/"};
  // Builds the check that decides whether a line fits. It counts UTF-8 bytes, not characters, and
  // captures the length by value because the returned lambda outlives the call.
  const auto shorterThan = [](std::size_t length) {
    return [length](const std::string& line) { return line.size() <= length; };
  };
  const std::string whole = DialogTexts::failureCauseText(Language::English, full);
  EXPECT_EQ(DialogTexts::failureCauseText(Language::English, full, shorterThan(whole.size())), whole);
  // The full line is 71 bytes, so the limit is 70. Replacing "/home" (5 bytes) with the ellipsis
  // (3 bytes in UTF-8) gives 69, which fits, so no further folder is dropped.
  EXPECT_EQ(DialogTexts::failureCauseText(Language::English, full, shorterThan(whole.size() - 1)),
            "Not enough disk space: 1.0 MB more needed in \u2026/p/MorvikGo/download/");
  // However narrow: the last folder stays, and the words are never cut.
  EXPECT_EQ(DialogTexts::failureCauseText(Language::English, full, shorterThan(10)),
            "Not enough disk space: 1.0 MB more needed in \u2026/download/");
  // Backslashes separate folders as well, and the drive goes with the part cut from the start.
  const FailureReport windows{DownloadFailure::NotEnoughDiskSpace, 1048576, "C:\\Games\\MorvikGo\\download\\"};
  EXPECT_EQ(DialogTexts::failureCauseText(Language::Chinese, windows, shorterThan(10)),
            "磁盘空间不足：\u2026\\download\\ 还需要 1.0 MB");
  // Without a folder there is nothing to shorten, so the text comes back whole even though the
  // check rejects it.
  const FailureReport busy{DownloadFailure::ServerBusy, 0, {}};
  EXPECT_EQ(DialogTexts::failureCauseText(Language::English, busy, shorterThan(1)),
            DialogTexts::failureCauseText(Language::English, busy));
}

TEST(DialogTexts, RepairLineNamesThePhaseAndTheSizesInEveryLanguage) {
  using Phase = UpdateObserver::RepairPhase;
  // 1073741824 bytes reads as 1024.0 MB: large sizes do not switch to a bigger unit.
  EXPECT_EQ(DialogTexts::repairProgressText(Language::English, Phase::Verifying, 3 * 1048576 + 524288, 1073741824LL),
            "Verifying files: 3.5 MB of 1024.0 MB");
  // Nothing done yet is written as a bare "0", without decimals or unit.
  EXPECT_EQ(DialogTexts::repairProgressText(Language::Chinese, Phase::Repairing, 0, 2 * 1048576),
            "正在修复文件：0 / 2.0 MB");
  for (Language language : kAllLanguages) {
    const std::string verifying = DialogTexts::repairProgressText(language, Phase::Verifying, 1048576, 2097152);
    const std::string repairing = DialogTexts::repairProgressText(language, Phase::Repairing, 1048576, 2097152);
    SCOPED_TRACE(verifying + " | " + repairing);
    // The two phases must be distinguishable by their words, since the sizes passed are identical.
    EXPECT_NE(verifying, repairing);
    for (const std::string& text : {verifying, repairing}) {
      EXPECT_EQ(text.find('{'), std::string::npos) << "a placeholder was left";
      EXPECT_NE(text.find("1.0 MB"), std::string::npos);
      EXPECT_NE(text.find("2.0 MB"), std::string::npos);
    }
  }
  // A report past the end (a file grew while it was read) never shows more
  // done than in all.
  EXPECT_EQ(DialogTexts::repairProgressText(Language::English, Phase::Repairing, 5 * 1048576, 1048576),
            "Repairing files: 1.0 MB of 1.0 MB");
}

// The empty line belongs to the join, not to the title: with no detail the title stands alone,
// without trailing line breaks.
TEST(DialogTexts, ErrorBoxJoinsTitleAndDetailWithAnEmptyLine) {
  EXPECT_EQ(DialogTexts::errorBoxText("Title", "Detail"), "Title\n\nDetail");
  EXPECT_EQ(DialogTexts::errorBoxText("Title", ""), "Title");
  EXPECT_EQ(DialogTexts::errorBoxText(DialogTexts::NO_CONNECTION_TITLE, DialogTexts::NO_CONNECTION_DETAIL),
            "MorvikGo cannot connect to the Internet\n\nCheck your network connectivity and make sure your antivirus "
            "software are not preventing MorvikGo from accessing the Internet.");
}

}  // namespace
