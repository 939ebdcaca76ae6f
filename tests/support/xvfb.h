#pragma once
// An Xvfb server of the test's own on a free display.

#include <sys/types.h>

#include <string>

namespace morvik_test {

class Xvfb {
 public:
  // screen: the size and depth of screen 0, e.g. "1024x768x24".
  explicit Xvfb(const std::string& screen);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // The display name (":N"); empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace morvik_test
