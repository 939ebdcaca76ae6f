#include "support/processlimits.h"

namespace morvik_test {

// Windows has no per-process limit on file sizes.
FileSizeLimit::FileSizeLimit(std::uint64_t) {}

FileSizeLimit::~FileSizeLimit() = default;

// Windows threads take their stack size from the executable, not from a
// process-wide default that a test could raise.
ThreadStartRefusal::ThreadStartRefusal() {}

ThreadStartRefusal::~ThreadStartRefusal() = default;

}  // namespace morvik_test
