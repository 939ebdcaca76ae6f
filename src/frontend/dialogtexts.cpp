/*
 * Turns languages, failure causes and byte counts into the texts shown to the user. A locale name
 * is reduced to its language code and mapped to a Language, which then selects a row in one of
 * three constant tables: captions, failure causes or repair progress. The cause and repair lookups
 * fall back to English, while the caption lookup has no fallback and relies on a row for each
 * language. Lines with sizes or a folder are templates whose placeholders are filled after the row
 * is chosen. Nothing here keeps state between calls.
 */
#include "frontend/dialogtexts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "download/progresstext.h"
#include "platform/system.h"
#include "settings/launcherdefine.h"

namespace DialogTexts {
namespace {

struct LanguageTexts {
  Language language;
  std::string_view retry;
  std::string_view unzipPrefix;
};

// Neutral needs its own row although it repeats the English words, because loadText returns an
// empty string for a language without one.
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

// The cause lines of each language. The disk line holds "{size}" and
// "{folder}", placed where the language puts them.
struct CauseTexts {
  Language language;
  // Both placeholders are found by name, so a translation may put them in either order.
  std::string_view diskFull;
  std::string_view noNetwork;
  std::string_view serverUnreachable;
  std::string_view serverBusy;
  std::string_view packageMissing;
  std::string_view packageDamaged;
};

// Defined apart from the table because it is both the English row and the starting value of the
// lookup, which serves languages without a row, such as Neutral.
constexpr CauseTexts kEnglishCauses{Language::English,
                                    "Not enough disk space: {size} more needed in {folder}",
                                    "No network connection. Check your connection, then try again.",
                                    "The server could not be reached. Try again in a moment.",
                                    "The server is busy. Please try again later.",
                                    "The package is missing on the server. Please try again later.",
                                    "The package failed its check. Please try again."};

// Keep the count equal to the number of rows. A missing row would be filled with zero values,
// which read as Neutral with empty texts, and the lookup would then pick it for Neutral instead of
// English.
constexpr std::array<CauseTexts, 7> kCauseTables{{
    kEnglishCauses,
    {Language::Chinese, "磁盘空间不足：{folder} 还需要 {size}", "没有网络连接。请检查网络连接后重试。",
     "无法连接到服务器。请稍后重试。", "服务器繁忙，请稍后再试。", "服务器上缺少该资源包，请稍后再试。",
     "资源包校验失败，请重试。"},
    {Language::Spanish, "Espacio en disco insuficiente: faltan {size} en {folder}",
     "Sin conexión de red. Revisa tu conexión y vuelve a intentarlo.",
     "No se pudo contactar con el servidor. Inténtalo en un momento.",
     "El servidor está ocupado. Inténtalo de nuevo más tarde.",
     "El paquete no está en el servidor. Inténtalo de nuevo más tarde.",
     "El paquete no pasó la verificación. Vuelve a intentarlo."},
    {Language::Portuguese, "Espaço em disco insuficiente: faltam {size} em {folder}",
     "Sem conexão de rede. Verifique-a e tente novamente.", "Servidor inacessível. Tente novamente em instantes.",
     "O servidor está ocupado. Tente novamente mais tarde.",
     "O pacote não está no servidor. Tente novamente mais tarde.",
     "O pacote não passou na verificação. Tente novamente."},
    {Language::Indonesian, "Ruang disk tidak cukup: perlu {size} lagi di {folder}",
     "Tidak ada koneksi jaringan. Periksa koneksi Anda, lalu coba lagi.",
     "Server tidak dapat dihubungi. Coba lagi sebentar lagi.", "Server sedang sibuk. Silakan coba lagi nanti.",
     "Paket tidak ada di server. Silakan coba lagi nanti.", "Paket gagal diperiksa. Silakan coba lagi."},
    {Language::Vietnamese, "Thiếu dung lượng đĩa: cần thêm {size} trong {folder}",
     "Không có kết nối mạng. Hãy kiểm tra kết nối rồi thử lại.",
     "Không thể kết nối tới máy chủ. Hãy thử lại sau ít phút.", "Máy chủ đang bận. Vui lòng thử lại sau.",
     "Máy chủ không có gói này. Vui lòng thử lại sau.", "Gói không vượt qua kiểm tra. Vui lòng thử lại."},
    {Language::Filipino, "Kulang ang espasyo: kailangan pa ng {size} sa {folder}",
     "Walang koneksyon sa network. Suriin ito, saka subukang muli.", "Hindi maabot ang server. Subukang muli mamaya.",
     "Abala ang server. Pakisubukang muli mamaya.", "Wala sa server ang package. Pakisubukang muli mamaya.",
     "Hindi pumasa sa pagsusuri ang package. Subukang muli."},
}};

// The status line while the installation is verified or repaired; "{done}"
// and "{total}" are sizes.
struct RepairTexts {
  Language language;
  std::string_view verifying;
  std::string_view repairing;
};

constexpr RepairTexts kEnglishRepair{Language::English, "Verifying files: {done} of {total}",
                                     "Repairing files: {done} of {total}"};

// As with the causes, Neutral has no row and gets the English texts, and the count has to match
// the rows.
constexpr std::array<RepairTexts, 7> kRepairTables{{
    kEnglishRepair,
    {Language::Chinese, "正在校验文件：{done} / {total}", "正在修复文件：{done} / {total}"},
    {Language::Spanish, "Verificando archivos: {done} de {total}", "Reparando archivos: {done} de {total}"},
    {Language::Portuguese, "Verificando arquivos: {done} de {total}", "Reparando arquivos: {done} de {total}"},
    {Language::Indonesian, "Memeriksa berkas: {done} dari {total}", "Memperbaiki berkas: {done} dari {total}"},
    {Language::Vietnamese, "Đang kiểm tra tệp: {done} / {total}", "Đang sửa tệp: {done} / {total}"},
    {Language::Filipino, "Sinusuri ang mga file: {done} sa {total}", "Inaayos ang mga file: {done} sa {total}"},
}};

// Replaces the first occurrence only and leaves the text alone when the placeholder is missing.
// The inserted value is not protected from later calls, so the order of calls matters when a value
// could itself contain a placeholder.
void ReplaceOnce_(std::string& text, std::string_view placeholder, const std::string& value) {
  const auto at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace

Language languageFromLocale(std::string_view localeName) {
  // language[_territory][.codeset][@modifier]
  const auto end = localeName.find_first_of("_.@-");
  // Without a separator end is npos and the whole name is taken. "pt_BR.UTF-8" has its first
  // separator at 2 and gives "pt"; "C" stays whole, becomes "c" below and matches no code, which
  // ends in Neutral.
  std::string code(localeName.substr(0, end));
  // Lower-cased by hand for ASCII letters, so the result does not depend on the process's C locale
  // as tolower would.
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
  // An unknown id falls through the matching row, finds no other row for the language and ends at
  // the empty string.
  for (const auto& table : kTables) {
    if (table.language != language) continue;
    if (id == TEXT_RETRY) return std::string(table.retry);
    if (id == TEXT_UNZIP_PREFIX) return std::string(table.unzipPrefix);
  }
  return {};
}

std::string downloadErrorText(Settings::UpdateType type) {
  switch (type) {
    case Settings::UPDATE_TYPE_NONE: return {};
    case Settings::UPDATE_TYPE_LAUNCHER: return "Launcher download failed!";
    case Settings::UPDATE_TYPE_ENGINE1: return "Engine1 download failed!";
    case Settings::UPDATE_TYPE_ENGINE2: return "Engine2 download failed!";
    case Settings::UPDATE_TYPE_GAME_RES: return "Game resource download failed!";
    // Also takes values outside the enumerators listed above, so only UPDATE_TYPE_NONE gives an
    // empty text.
    default: return "Download error!";
  }
}

std::string failureCauseText(Language language, const FailureReport& failure) {
  // The pointer may be kept past the loop because the tables are constants with static storage.
  const CauseTexts* texts = &kEnglishCauses;
  for (const auto& table : kCauseTables) {
    if (table.language == language) texts = &table;
  }
  // Has no default, so a compiler that warns about unhandled enumerators can point out a newly
  // added cause; such a value would reach the empty text at the end.
  switch (failure.cause) {
    case DownloadFailure::Other: return {};
    case DownloadFailure::NotEnoughDiskSpace: {
      std::string text(texts->diskFull);
      // The amount is never shown as "0": something more is always needed.
      ReplaceOnce_(text, "{size}", FormatSize(std::max<std::int64_t>(failure.bytesNeeded, 1)));
      // Filled in last: a folder whose name contains "{size}" is shown as it is. The other way
      // round, the Chinese line, which puts the folder first, would get the amount inside the
      // folder name.
      ReplaceOnce_(text, "{folder}", failure.folder);
      return text;
    }
    case DownloadFailure::NoNetwork: return std::string(texts->noNetwork);
    case DownloadFailure::ServerUnreachable: return std::string(texts->serverUnreachable);
    case DownloadFailure::ServerBusy: return std::string(texts->serverBusy);
    case DownloadFailure::PackageMissing: return std::string(texts->packageMissing);
    case DownloadFailure::PackageBroken: return std::string(texts->packageDamaged);
  }
  return {};
}

std::string repairProgressText(Language language, UpdateObserver::RepairPhase phase, std::uint64_t done,
                               std::uint64_t total) {
  const RepairTexts* texts = &kEnglishRepair;
  for (const auto& table : kRepairTables) {
    if (table.language == language) texts = &table;
  }
  std::string text(phase == UpdateObserver::RepairPhase::Verifying ? texts->verifying : texts->repairing);
  const auto size = [](std::uint64_t bytes) {
    // Capped before the cast, since a count above INT64_MAX would not fit the signed type.
    return FormatSize(static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX)));
  };
  // With done 120 and total 100 the line shows 100 of 100.
  ReplaceOnce_(text, "{done}", size(std::min(done, total)));
  ReplaceOnce_(text, "{total}", size(total));
  return text;
}

std::string failureCauseText(Language language, const FailureReport& failure,
                             const std::function<bool(const std::string&)>& fits) {
  // Starts from the full line, so a folder that fits is shown unshortened and without an ellipsis.
  std::string line = failureCauseText(language, failure);
  if (failure.cause != DownloadFailure::NotEnoughDiskSpace) return line;
  FailureReport shorter = failure;
  std::string rest = failure.folder;
  while (!fits(line)) {
    // Drop the first part of what is left, keeping a trailing separator.
    const std::size_t from = rest.empty() ? std::string::npos : rest.find_first_of("/\\", 1);
    // The last part of the folder is kept even if the line still does not fit, so the result may
    // be wider than fits allows. Each pass shortens rest, so the loop ends whatever fits answers.
    if (from == std::string::npos || from + 1 >= rest.size()) break;
    rest = rest.substr(from);
    // The ellipsis goes into the shown folder and not into rest, so repeated cuts leave just one.
    shorter.folder = "\u2026" + rest;
    line = failureCauseText(language, shorter);
  }
  return line;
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
