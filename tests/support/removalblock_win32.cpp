/*
 * Keeps a handle on the file open for the object's life; closing it in the destructor makes
 * removal possible again.
 */
#include <windows.h>

#include "support/removalblock.h"

namespace morvik_test {

RemovalBlock::RemovalBlock(const std::filesystem::path& file) : m_file(file) {
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, which is not null.
  if (handle == INVALID_HANDLE_VALUE) return;
  m_handle = handle;
  m_active = true;
}

RemovalBlock::~RemovalBlock() {
  if (m_active) ::CloseHandle(static_cast<HANDLE>(m_handle));
}

int RemovalBlock::refusalCode() {
  return ERROR_SHARING_VIOLATION;
}

}  // namespace morvik_test
