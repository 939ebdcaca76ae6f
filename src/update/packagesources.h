#pragma once
// The places one package can be fetched from (its URL, then the same file
// under the other CDN bases: Settings::packageSources) and the one a download
// starts at. A package that was refused for its bytes is fetched again
// starting at the next place, until each place has been first once; the
// user's Retry starts over at the package's own URL.
//
// A value; the stages guard theirs with their own mutex.

#include <cstddef>
#include <string>
#include <vector>

class PackageSources {
 public:
  PackageSources() = default;
  PackageSources(const std::string& url, const std::string& cdnBase, const std::vector<std::string>& mirrors);

  // The package's own URL, wherever the download starts.
  const std::string& url() const { return m_url; }
  // Every place, the one the download starts at first, then the others in
  // their order (wrapping around).
  std::vector<std::string> inOrder() const;
  // Makes the next place the first; false, changing nothing, when the last
  // place already is.
  bool advance();
  // Starts at the package's own URL again.
  void restart() { m_first = 0; }

 private:
  std::string m_url;
  std::vector<std::string> m_places;
  std::size_t m_first = 0;
};
