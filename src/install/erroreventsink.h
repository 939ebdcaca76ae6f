#pragma once
// Where the installation's own failures go: the text of one error event each,
// in the order they happen, on the thread that found them. The caller decides
// what becomes of them (the run sends them to analytics); install/ itself
// knows nothing of analytics.

#include <functional>
#include <string>

namespace Install {

// May be empty: the texts are then dropped.
using ErrorEventSink = std::function<void(const std::string& text)>;

}  // namespace Install
