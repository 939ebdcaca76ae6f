/*
 * Keeps a package's download places in a fixed order and moves only the starting index.
 */
#include "update/packagesources.h"

#include "settings/deployment.h"

PackageSources::PackageSources(const std::string& url, const std::string& cdnBase,
                               const std::vector<std::string>& mirrors)
    : m_url(url), m_places(Settings::packageSources(url, cdnBase, mirrors)) {}

std::vector<std::string> PackageSources::inOrder() const {
  std::vector<std::string> ordered;
  ordered.reserve(m_places.size());
  // With places A, B, C and m_first 1 the order is B, C, A.
  for (std::size_t i = 0; i < m_places.size(); ++i) ordered.push_back(m_places[(m_first + i) % m_places.size()]);
  return ordered;
}

bool PackageSources::advance() {
  // Adding 1 avoids size() - 1, which would wrap without places.
  if (m_first + 1 >= m_places.size()) return false;
  ++m_first;
  return true;
}
