#pragma once
// What a window tells assistive technology, and when: the phase of the run
// (verifying, repairing, downloading, unpacking, failed with its cause) once
// per change, never every percent. Both progress windows put the text it
// gives into the status line's accessible name (and the progress bar's), so a
// screen reader hears each phase once. User-interface thread; not
// thread-safe.

#include <optional>
#include <string>

#include "frontend/dialogviewmodel.h"

class PhaseAnnouncement {
 public:
  // view as now shown; causeLine: the line shown under the error line (empty
  // when none). The text to announce when a new phase begins, else nothing.
  // An empty status line, or the failure's line still shown after Retry until
  // the first report, begins no phase; after Retry the same failure, should
  // it come again, is news again.
  std::optional<std::string> update(const DialogViewModel& view, const std::string& causeLine);

 private:
  std::string m_phase;
  // The error line of the failure last announced, while it is still shown.
  std::string m_failedText;
  bool m_failed = false;
};
