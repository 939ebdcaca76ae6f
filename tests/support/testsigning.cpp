/*
 * Hashes the data in one update and signs the finished digest, not the data itself, returning the
 * signature file's text.
 */
#include "support/testsigning.h"

namespace morvik_test {

std::string signatureOf(const Trust::KeyPair& key, const std::string& data, const std::string& comment) {
  Trust::PrehashStream hash;
  hash.update(data.data(), data.size());
  const auto digest = hash.finish();
  return Trust::signatureFileText(key.secretKey, Trust::SignatureAlgorithm::Prehashed, digest.data(), digest.size(),
                                  comment);
}

}  // namespace morvik_test
