#pragma once
// Texts of the progress window. The two loadable texts (the Retry caption and
// the unzip prefix) exist in eight language tables; the error and message box
// texts are fixed English literals.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "download/downloadfailure.h"
#include "settings/launcherdefine.h"
#include "update/updateobserver.h"

namespace DialogTexts {

// Numbers of the loadable texts.
inline constexpr int TEXT_RETRY = 102;
inline constexpr int TEXT_UNZIP_PREFIX = 112;

enum class Language { Neutral, Chinese, English, Spanish, Portuguese, Indonesian, Vietnamese, Filipino };

// The table for a POSIX locale name such as "pt_BR.UTF-8", "zh_CN", "fil_PH"
// or "en", or a Windows locale name such as "pt-BR" or "fil-PH". Unknown, empty, "C" and "POSIX" names give the neutral
// table.
Language languageFromLocale(std::string_view localeName);

// The language of the user's interface (Platform::userInterfaceLocale).
Language userLanguage();

// Text `id` of the table; an id without a text gives an empty string.
std::string loadText(Language language, int id);

// Error line of a download that failed for good, by update type, while the
// computer is online. UPDATE_TYPE_NONE gives an empty text.
std::string downloadErrorText(Settings::UpdateType type);

// The line shown under the error line: why it failed and what the player can
// do, in the language's words. NotEnoughDiskSpace names the amount still
// needed and the folder. Other gives an empty text.
std::string failureCauseText(Language language, const FailureReport& failure);

// The status line while the installation is verified or repaired: the
// phase and the bytes checked or fetched so far and in all (done is shown as
// at most total), in the language's words.
std::string repairProgressText(Language language, UpdateObserver::RepairPhase phase, std::uint64_t done,
                               std::uint64_t total);

// The same line for a place of limited width: while fits(line) is false, the
// folder of a disk line loses its leading parts ("…/MorvikGo/download/"); the
// rest of the line is never shortened.
std::string failureCauseText(Language language, const FailureReport& failure,
                             const std::function<bool(const std::string&)>& fits);

inline constexpr std::string_view ERROR_OFFLINE = "Cannot connect to the internet";
inline constexpr std::string_view ERROR_BOX_CAPTION = "Error";
inline constexpr std::string_view NO_CONNECTION_TITLE = "MorvikGo cannot connect to the Internet";
inline constexpr std::string_view NO_CONNECTION_DETAIL =
    "Check your network connectivity and make sure your antivirus software are not preventing MorvikGo from "
    "accessing the Internet.";

// The message box text: the title, then, when detail is not empty, an empty
// line and the detail.
std::string errorBoxText(std::string_view title, std::string_view detail);

}  // namespace DialogTexts
