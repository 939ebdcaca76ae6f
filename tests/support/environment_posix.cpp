/*
 * Sets environment variables with POSIX setenv, replacing any earlier value.
 */
#include <stdlib.h>

#include "support/environment.h"

namespace morvik_test {

bool setEnvironment(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

}  // namespace morvik_test
