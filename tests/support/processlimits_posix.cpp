/*
 * Each constructor saves a process-wide setting and replaces it, and each destructor puts the
 * saved one back only when the constructor got as far as setting m_active. Because the settings
 * belong to the whole process, objects of the same class that overlap must be destroyed in reverse
 * order of creation.
 */
#include <pthread.h>
#include <sys/resource.h>

#include <csignal>
#include <cstddef>

#include "support/processlimits.h"

namespace morvik_test {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  m_savedLimit = limit.rlim_cur;
  // Without this the first write past the limit ends the process.
  m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
  // The hard limit stays as it was, so the destructor can raise the soft one again without
  // privilege.
  limit.rlim_cur = bytes;
  m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  if (!m_active) std::signal(SIGXFSZ, m_savedHandler);
}

FileSizeLimit::~FileSizeLimit() {
  if (!m_active) return;
  struct rlimit limit {};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = m_savedLimit;
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, m_savedHandler);
}

struct ThreadStartRefusal::Saved {
  pthread_attr_t previous;
  pthread_attr_t huge;
};

ThreadStartRefusal::ThreadStartRefusal() {
  auto* saved = new Saved;
  if (pthread_getattr_default_np(&saved->previous) != 0) {
    delete saved;
    return;
  }
  pthread_attr_init(&saved->huge);
  // 1 << 50 bytes is 1 PiB.
  if (pthread_attr_setstacksize(&saved->huge, std::size_t{1} << 50) != 0 ||
      pthread_setattr_default_np(&saved->huge) != 0) {
    pthread_attr_destroy(&saved->huge);
    pthread_attr_destroy(&saved->previous);
    delete saved;
    return;
  }
  m_saved = saved;
  m_active = true;
}

ThreadStartRefusal::~ThreadStartRefusal() {
  if (!m_active) return;
  pthread_setattr_default_np(&m_saved->previous);
  pthread_attr_destroy(&m_saved->huge);
  pthread_attr_destroy(&m_saved->previous);
  delete m_saved;
}

}  // namespace morvik_test
