#pragma once
// Holds a file so that removing it fails, for tests of what a refused
// removal does. POSIX sets the immutable flag (needs the capability to set
// it, usually root); Windows keeps the file open without delete sharing.

#include <filesystem>

namespace morvik_test {

class RemovalBlock {
 public:
  explicit RemovalBlock(const std::filesystem::path& file);
  // Lifts the block.
  ~RemovalBlock();
  RemovalBlock(const RemovalBlock&) = delete;
  RemovalBlock& operator=(const RemovalBlock&) = delete;

  // False when the block could not be set here; nothing changed then.
  bool active() const { return m_active; }
  // The error number std::filesystem reports for a removal this block refuses.
  static int refusalCode();

 private:
  std::filesystem::path m_file;
  bool m_active = false;
  void* m_handle = nullptr;
};

}  // namespace morvik_test
