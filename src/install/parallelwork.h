#pragma once
// Work spread over the processor's cores for checks that read many files.

#include <cstddef>
#include <functional>

namespace Install {

// The number of threads that keeps every core busy (at least 1).
unsigned coreCount();

// Calls work(i, worker) once for every i in [0, count), on up to threads
// threads (the calling thread is one of them), handing out indices in
// ascending order; worker (below threads) tells which thread makes the call,
// so that each can keep its own buffers; returns when every call has returned. Once work returns false no
// further index is handed out (the calls already running finish). A thread
// that cannot be started leaves its share to the others. work must be safe
// to call concurrently.
void forEachInParallel(std::size_t count, unsigned threads, const std::function<bool(std::size_t, unsigned)>& work);

}  // namespace Install
