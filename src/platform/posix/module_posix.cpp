#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/module.h"

namespace Platform {

namespace {

// Kernels from 6.3 on may create memory files without execute permission
// unless asked (vm.memfd_noexec); older ones refuse the flag.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

bool WriteAll_(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

std::string ErrnoText_(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

void* OpenAndFind_(const std::string& path, const char* name, std::string& error) {
  // RTLD_NOW: a missing symbol fails here rather than in the middle of the run.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    error = why != nullptr ? why : "dlopen failed";
    return nullptr;
  }
  ::dlerror();
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) error = std::string("the module has no ") + name;
  return symbol;
}

// The image as an anonymous memory file, sealed so that nothing can change
// the code once written.
void* LoadFromMemoryFile_(std::span<const std::byte> image, const char* name, std::string& error) {
  int fd = ::memfd_create("morvik-module", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create("morvik-module", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    error = ErrnoText_("memfd_create");
    return nullptr;
  }
  const Descriptor file(fd);
  if (!WriteAll_(fd, image)) {
    error = ErrnoText_("writing the module");
    return nullptr;
  }
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  // The loader maps the file; the descriptor is not needed afterwards.
  return OpenAndFind_("/proc/self/fd/" + std::to_string(fd), name, error);
}

// Where memory files may not hold code: a private temporary file, removed
// once loaded.
void* LoadFromTemporaryFile_(std::span<const std::byte> image, const char* name, std::string& error) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  std::string path = std::string(dir) + "/morvik-module-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText_("mkostemp");
    return nullptr;
  }
  void* symbol = nullptr;
  {
    const Descriptor file(fd);
    if (WriteAll_(fd, image)) {
      symbol = OpenAndFind_(path, name, error);
    } else {
      error = ErrnoText_("writing the module");
    }
  }
  ::unlink(path.c_str());
  return symbol;
}

}  // namespace

void* loadModuleSymbol(std::span<const std::byte> image, const char* name, std::string& error) {
  std::string memoryError;
  if (void* symbol = LoadFromMemoryFile_(image, name, memoryError)) return symbol;
  std::string fileError;
  if (void* symbol = LoadFromTemporaryFile_(image, name, fileError)) return symbol;
  error = memoryError + "; " + fileError;
  return nullptr;
}

void* systemLibrarySymbol(const char* library, const char* name) {
  // The loader keeps one copy of a library however often it is opened.
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  return handle != nullptr ? ::dlsym(handle, name) : nullptr;
}

}  // namespace Platform
