#pragma once
// Stand-ins for what a progress window drives, shared by the window tests:
// a switchable connectivity answer and a pipeline whose timer tick runs the
// test's script.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/dialogservices.h"

namespace morvik_test {

struct FakeConnectivity : IDialogConnectivity {
  explicit FakeConnectivity(std::shared_ptr<std::atomic<bool>> online) : m_online(std::move(online)) {}
  bool hasInternetConnection() override { return *m_online; }
  std::shared_ptr<std::atomic<bool>> m_online;
};

// The pipeline's stand-in. Its timer tick runs the test script on the
// user-interface thread: each step waits for its condition, then acts.
struct ScriptedPipeline : IDialogPipeline {
  struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
  };

  void setProgressListener(IProgressListener* listener) override { m_listener = listener; }
  void start() override { m_started = true; }
  void tick() override {
    ++m_ticks;
    if (m_next < m_steps.size() && m_steps[m_next].ready()) m_steps[m_next++].act();
  }
  void retry() override { ++m_retries; }

  std::atomic<IProgressListener*> m_listener{nullptr};
  std::atomic<bool> m_started{false};
  int m_ticks = 0;
  int m_retries = 0;
  std::vector<Step> m_steps;
  size_t m_next = 0;
};

}  // namespace morvik_test
