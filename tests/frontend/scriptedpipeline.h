#pragma once
// Stand-ins for what a progress window drives, shared by the window tests:
// a switchable connectivity answer and a pipeline that reports through the
// view its session gave it, as the real one does from its threads. The test
// script runs on the user-interface thread whenever the test's window loop
// calls step(): each step waits for its condition, then acts.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/windowservices.h"

namespace morvik_test {

struct FakeConnectivity : Connectivity {
  explicit FakeConnectivity(std::shared_ptr<std::atomic<bool>> online) : m_online(std::move(online)) {}
  bool hasInternetConnection() override { return *m_online; }
  std::shared_ptr<std::atomic<bool>> m_online;
};

struct ScriptedPipeline : LauncherSession::Pipeline {
  struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
  };

  void start() override { m_started = true; }
  void retry() override { ++m_retries; }
  void step() {
    if (m_next < m_steps.size() && m_steps[m_next].ready()) m_steps[m_next++].act();
  }

  // Set by the services' factory before start().
  std::shared_ptr<LauncherView> m_view;
  std::atomic<bool> m_started{false};
  std::atomic<int> m_retries{0};
  std::vector<Step> m_steps;
  size_t m_next = 0;
};

}  // namespace morvik_test
