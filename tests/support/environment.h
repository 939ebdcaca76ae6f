#pragma once
// Environment variables of this process, set by tests for code that reads
// them with std::getenv.

#include <string>

namespace morvik_test {

// Sets name to value in the environment that std::getenv reads (replacing
// an earlier value). False when the system refuses.
bool setEnvironment(const std::string& name, const std::string& value);

}  // namespace morvik_test
