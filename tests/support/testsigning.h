#pragma once
// Signature files for tests that publish signed packages.

#include <string>

#include "trust/minisign.h"

namespace morvik_test {

// A minisign signature file (prehashed form) of data by the key, with the
// trusted comment, as a publisher would serve it beside the file.
std::string signatureOf(const Trust::KeyPair& key, const std::string& data, const std::string& comment);

}  // namespace morvik_test
