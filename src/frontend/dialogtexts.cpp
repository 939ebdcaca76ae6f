#include "frontend/dialogtexts.h"

#include <array>
#include <utility>

#include "platform/system.h"
#include "settings/launcherdefine.h"

namespace DialogTexts {
namespace {

struct LanguageTexts {
  Language language;
  std::string_view retry;
  std::string_view unzipPrefix;
};

constexpr std::array<LanguageTexts, 8> kTables{{
    {Language::Neutral, "Retry", "Unzipping: "},
    {Language::Chinese, "重试", "解压："},
    {Language::English, "Retry", "Unzipping: "},
    {Language::Spanish, "Rever", "Descomprimiendo: "},
    {Language::Portuguese, "Tentar novamente", "Descompactando: "},
    {Language::Indonesian, "Mencoba kembali", "Membuka ritsleting: "},
    {Language::Vietnamese, "Thử lại", "Đang giải nén: "},
    {Language::Filipino, "Subukang muli", "Unzipping: "},
}};

// ISO 639 codes; "in" is the code Indonesian had before 1989 and some
// systems still report, "tl" (Tagalog) is the base of Filipino.
constexpr std::array<std::pair<std::string_view, Language>, 9> kLanguageCodes{{
    {"zh", Language::Chinese},
    {"en", Language::English},
    {"es", Language::Spanish},
    {"pt", Language::Portuguese},
    {"id", Language::Indonesian},
    {"in", Language::Indonesian},
    {"vi", Language::Vietnamese},
    {"fil", Language::Filipino},
    {"tl", Language::Filipino},
}};

}  // namespace

Language languageFromLocale(std::string_view localeName) {
  // language[_territory][.codeset][@modifier]
  const auto end = localeName.find_first_of("_.@-");
  std::string code(localeName.substr(0, end));
  for (char& c : code) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [name, language] : kLanguageCodes) {
    if (code == name) return language;
  }
  return Language::Neutral;
}

Language userLanguage() {
  return languageFromLocale(Platform::userInterfaceLocale());
}

std::string loadText(Language language, int id) {
  for (const auto& table : kTables) {
    if (table.language != language) continue;
    if (id == TEXT_RETRY) return std::string(table.retry);
    if (id == TEXT_UNZIP_PREFIX) return std::string(table.unzipPrefix);
  }
  return {};
}

std::string downloadErrorText(int type) {
  switch (type) {
    case 0: return {};
    case Settings::UPDATE_TYPE_LAUNCHER: return "Launcher download failed!";
    case Settings::UPDATE_TYPE_ENGINE1: return "Engine1 download failed!";
    case Settings::UPDATE_TYPE_ENGINE2: return "Engine2 download failed!";
    case Settings::UPDATE_TYPE_GAME_RES: return "Game resource download failed!";
    default: return "Download error!";
  }
}

std::string errorBoxText(std::string_view title, std::string_view detail) {
  std::string text(title);
  if (!detail.empty()) {
    text += "\n\n";
    text += detail;
  }
  return text;
}

}  // namespace DialogTexts
