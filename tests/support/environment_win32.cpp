#include <stdlib.h>

#include "support/environment.h"

namespace morvik_test {

// _putenv_s changes the C runtime's copy, which std::getenv reads.
bool setEnvironment(const std::string& name, const std::string& value) {
  return ::_putenv_s(name.c_str(), value.c_str()) == 0;
}

}  // namespace morvik_test
