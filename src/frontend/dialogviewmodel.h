#pragma once
// What the progress window shows, decided without any toolkit: progress bar
// mode and position, the status line, the Retry button and the unzip display.
// The window feeds it the listener reports and user actions in the order they
// happened, on the user-interface thread, and renders the result. Not
// thread-safe.

#include <cstdint>
#include <optional>
#include <string>

#include "download/downloadfailure.h"
#include "settings/launcherdefine.h"
#include "update/updateobserver.h"

class DialogViewModel {
 public:
  // Bitmap numbers of the two logos.
  static constexpr int LOGO_BRAND = 152;
  static constexpr int LOGO_DEFAULT = 153;

  // unzipPrefix: the localized text put before the entry name while unpacking.
  explicit DialogViewModel(std::string unzipPrefix);

  // Below 0: marquee. 0 or more: leaves marquee and shows that position.
  void setProgressPos(int percent);

  // A download progress report; ignored while unpacking. 0, 99 and above
  // show the marquee, 1 to 98 a position.
  void onProgress(int percent, const std::string& text);

  // A download that failed for good: the bar stops empty, the status line
  // names the package (or says that the computer is offline), Retry shows,
  // and failure's cause (NoNetwork while offline) is kept for the line under
  // the status line.
  void onDownloadError(Settings::UpdateType type, bool connected, const FailureReport& failure);

  // Retry pressed. True (and Retry hidden) when the download is to be
  // restarted; while offline nothing changes and the answer is false.
  bool onRetryClicked(bool connected);

  // Verification or repair of the installation, its own phase until the
  // next report of another kind: the bar shows done of total (marquee while
  // total is 0), the status line text, and a shown failure goes away.
  void onRepairProgress(UpdateObserver::RepairPhase phase, std::uint64_t done, std::uint64_t total,
                        const std::string& text);

  void onUnzipBegin();
  // entryName may be null (shown as an empty name).
  void onUnzipProgress(int index, int entryCount, const char* entryName);
  void onUnzipEnd();

  // Which logo to paint. cmdLineEmpty: the launcher was started without a
  // command line; isVelqua: the brand flag parsed from the command line;
  // launcherIsVelqua: the "isKesto" value of the installed launcher (read only
  // when the command line is empty, hence a callable).
  template <typename ReadLauncherIsVelqua>
  static int logoResource(bool cmdLineEmpty, bool isVelqua, ReadLauncherIsVelqua readLauncherIsVelqua) {
    const bool brand = cmdLineEmpty ? readLauncherIsVelqua() > 0 : isVelqua;
    return brand ? LOGO_BRAND : LOGO_DEFAULT;
  }

  bool isMarquee() const { return m_isMarquee; }
  // Meaningful only when not in marquee mode: 0-100.
  int progressPosition() const { return m_position; }
  bool isStatusVisible() const { return m_statusVisible; }
  const std::string& statusText() const { return m_statusText; }
  bool isUnzipping() const { return m_isUnzipping; }
  // While unpacking the status line is left-aligned on an opaque box.
  bool isStatusLeftAligned() const { return m_statusLeftAligned; }
  bool isRetryVisible() const { return m_retryVisible; }
  // The repair phase shown, if the last report was one.
  const std::optional<UpdateObserver::RepairPhase>& repairPhase() const { return m_repairPhase; }
  // Why the shown failure happened; cause Unknown while no failure is shown
  // or nothing is known (then no cause line is shown).
  const FailureReport& failureCause() const { return m_failureCause; }

 private:
  void SetStatusText_(std::string text);

  std::string m_unzipPrefix;
  bool m_isMarquee = false;
  int m_position = 0;
  bool m_statusVisible = false;
  std::string m_statusText;
  bool m_isUnzipping = false;
  bool m_statusLeftAligned = false;
  bool m_retryVisible = false;
  std::optional<UpdateObserver::RepairPhase> m_repairPhase;
  FailureReport m_failureCause;
};
