#pragma once
// What the run learns as it goes and other parts read: the version of the
// game's installed resources and whether the game has been started.
//
// Threads: the worker writes both (the update stages record the version, the
// game start sets the flag); the version is read by the game start on the
// worker and the flag by any thread. Guarded, so any thread may call.

#include <atomic>
#include <mutex>
#include <string>

class RunState {
 public:
  std::string gameVersion() const {
    std::lock_guard lock(m_mutex);
    return m_gameVersion;
  }
  void setGameVersion(std::string version) {
    std::lock_guard lock(m_mutex);
    m_gameVersion = std::move(version);
  }

  bool isGameStarted() const { return m_gameStarted.load(); }
  void setGameStarted() { m_gameStarted.store(true); }

 private:
  mutable std::mutex m_mutex;
  std::string m_gameVersion;
  std::atomic<bool> m_gameStarted{false};
};
