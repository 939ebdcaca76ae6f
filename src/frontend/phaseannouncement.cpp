/*
 * Reduces repeated view updates to one announcement per phase: each update derives a phase key,
 * and text comes back only when that key is non-empty and differs from the remembered one.
 */
#include "frontend/phaseannouncement.h"

std::optional<std::string> PhaseAnnouncement::update(const DialogViewModel& view, const std::string& causeLine) {
  if (m_failed && !view.isRetryVisible()) m_phase.clear();
  m_failed = view.isRetryVisible();
  std::string text;
  std::string phase;
  if (view.isRetryVisible()) {
    text = causeLine.empty() ? view.statusText() : view.statusText() + " " + causeLine;
    // The key includes the text, so a failure with another cause is announced even while Retry is
    // still shown.
    phase = "failed:" + text;
    m_failedText = view.statusText();
  } else if (view.isStatusVisible() && !view.statusText().empty() && view.statusText() != m_failedText) {
    text = view.statusText();
    if (view.isUnzipping()) {
      phase = "unzip";
    } else if (view.repairPhase()) {
      phase = *view.repairPhase() == UpdateObserver::RepairPhase::Verifying ? "verify" : "repair";
    } else {
      phase = "download";
    }
    m_failedText.clear();
  }
  if (phase.empty() || phase == m_phase) return std::nullopt;
  m_phase = phase;
  return text;
}
