#pragma once
// The one owner of an open C stream (opened with Platform::openFile). Its
// destructor closes the stream and ignores the result; where the close must
// succeed (a file just written), close it yourself:
// `std::fclose(file.release()) == 0`.

#include <cstdio>
#include <memory>

namespace Files {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace Files
