#pragma once
// Limits set on this process for a while, for tests of what a refusing
// system does to the program: files that cannot grow, threads that cannot
// start. Where the system has no such limit, active() is false and nothing
// changes; such a test is skipped there.

#include <cstdint>

namespace morvik_test {

// While alive, writing a file beyond `bytes` fails (the write or size call
// returns an error; no signal ends the process). Restored when destroyed.
// Where the system has no such limit (Windows), active() is false and
// nothing changes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool active() const { return m_active; }

 private:
  bool m_active = false;
  std::uint64_t m_savedLimit = 0;
  void (*m_savedHandler)(int) = nullptr;
};

// While alive, starting a new thread fails (std::thread throws
// std::system_error): every new thread asks for a stack larger than the
// address space. Restored when destroyed. Not under ThreadSanitizer, whose
// runtime starts threads of its own.
class ThreadStartRefusal {
 public:
  ThreadStartRefusal();
  ~ThreadStartRefusal();
  ThreadStartRefusal(const ThreadStartRefusal&) = delete;
  ThreadStartRefusal& operator=(const ThreadStartRefusal&) = delete;

  bool active() const { return m_active; }

 private:
  bool m_active = false;
  struct Saved;
  Saved* m_saved = nullptr;
};

}  // namespace morvik_test
