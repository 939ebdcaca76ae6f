// A crowd of players against one origin, in virtual time, driving the
// launcher's own retry policy (Net::RetryPolicy, not a copy).
//
// Players arrive at an even rate (the steady rate) over the arrival window;
// each needs one successful request. The origin answers nothing usefully
// during the outage window; afterwards it serves at most `capacity` requests
// per second and refuses the rest at once (as an overloaded CDN or API
// answers 503). A failed player waits as its policy says and tries again,
// without limit (the launcher's own tries, then the player's Retry).
//
// Prints, per policy: the peak offered requests per second after recovery
// against the steady rate, and the time from recovery until every player
// that arrived before it is through (the drain).
//
//   crowd_simulator [players] [arrival s] [outage s] [capacity factor]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "net/retrypolicy.h"

namespace {

struct Model {
  std::int64_t players = 1000000;
  double arrivalSeconds = 600;
  double outageSeconds = 60;
  double capacityFactor = 2.0;  // capacity as a multiple of the steady rate
};

struct Result {
  double steadyRate = 0;
  double peakRate = 0;      // offered requests per second after recovery
  double drainSeconds = 0;  // recovery until every player of the outage is through
  double lastThrough = 0;   // recovery until the last player is through
  double requestsPerPlayer = 0;
};

// Waits in milliseconds after the n-th failure of one player.
using WaitFor = std::function<std::int64_t(int failures, Net::RetryJitter& jitter)>;

Result Simulate_(const Model& model, const WaitFor& waitFor) {
  constexpr std::int64_t BinMs = 100;
  const double steady = static_cast<double>(model.players) / model.arrivalSeconds;
  // The capacity of each bin, its fractions carried over (truncating them
  // would serve less than the capacity named).
  const double perBin = steady * model.capacityFactor * BinMs / 1000.0;
  const auto capacityOf = [perBin](std::int64_t bin) {
    return std::llround(static_cast<double>(bin + 1) * perBin) - std::llround(static_cast<double>(bin) * perBin);
  };
  const auto outageMs = static_cast<std::int64_t>(model.outageSeconds * 1000);

  struct Try {
    std::int64_t atMs;
    std::int32_t player;
    std::int32_t failures;
    bool operator>(const Try& other) const { return atMs > other.atMs; }
  };
  std::priority_queue<Try, std::vector<Try>, std::greater<>> queue;
  const double gapMs = model.arrivalSeconds * 1000.0 / static_cast<double>(model.players);
  for (std::int64_t p = 0; p < model.players; ++p) {
    queue.push(Try{static_cast<std::int64_t>(static_cast<double>(p) * gapMs), static_cast<std::int32_t>(p), 0});
  }
  Net::RetryJitter jitter(20261217);
  std::vector<std::int64_t> requestsPerBin;
  std::int64_t requests = 0;
  std::int64_t drainMs = 0;
  std::int64_t lastMs = 0;
  std::int64_t binStart = -1;
  std::int64_t servedInBin = 0;
  while (!queue.empty()) {
    Try attempt = queue.top();
    queue.pop();
    const std::int64_t bin = attempt.atMs / BinMs;
    if (bin != binStart) {
      binStart = bin;
      servedInBin = 0;
    }
    if (static_cast<std::size_t>(bin) >= requestsPerBin.size())
      requestsPerBin.resize(static_cast<std::size_t>(bin) + 1);
    ++requestsPerBin[static_cast<std::size_t>(bin)];
    ++requests;
    const bool served = attempt.atMs >= outageMs && servedInBin < capacityOf(bin);
    if (served) {
      ++servedInBin;
      const bool arrivedInOutage = static_cast<double>(attempt.player) * gapMs < static_cast<double>(outageMs);
      if (arrivedInOutage) drainMs = std::max(drainMs, attempt.atMs - outageMs);
      lastMs = std::max(lastMs, attempt.atMs - outageMs);
      continue;
    }
    ++attempt.failures;
    attempt.atMs += std::max<std::int64_t>(1, waitFor(attempt.failures, jitter));
    queue.push(attempt);
  }
  Result result;
  result.steadyRate = steady;
  const std::size_t firstAfter = static_cast<std::size_t>(outageMs / BinMs);
  for (std::size_t bin = firstAfter; bin + 10 <= requestsPerBin.size(); ++bin) {
    // Requests over the second that starts at this bin.
    std::int64_t second = 0;
    for (std::size_t i = bin; i < bin + 10; ++i) second += requestsPerBin[i];
    result.peakRate = std::max(result.peakRate, static_cast<double>(second));
  }
  result.drainSeconds = static_cast<double>(drainMs) / 1000.0;
  result.lastThrough = static_cast<double>(lastMs) / 1000.0;
  result.requestsPerPlayer = static_cast<double>(requests) / static_cast<double>(model.players);
  return result;
}

void Print_(const char* name, const Result& r) {
  std::printf("%-44s peak %9.0f req/s = %5.2fx steady | drain %6.1f s | requests/player %6.2f\n", name, r.peakRate,
              r.peakRate / r.steadyRate, r.drainSeconds, r.requestsPerPlayer);
}

}  // namespace

int main(int argc, char** argv) {
  Model model;
  if (argc > 1) model.players = std::atoll(argv[1]);
  if (argc > 2) model.arrivalSeconds = std::atof(argv[2]);
  if (argc > 3) model.outageSeconds = std::atof(argv[3]);
  if (argc > 4) model.capacityFactor = std::atof(argv[4]);
  std::printf("%lld players arriving over %.0f s (steady %.0f req/s), outage %.0f s, capacity %.1fx steady\n\n",
              static_cast<long long>(model.players), model.arrivalSeconds,
              static_cast<double>(model.players) / model.arrivalSeconds, model.outageSeconds, model.capacityFactor);

  // Before: a failed first request was sent again every 4 s (every 8th tick
  // of 500 ms), with no spread, and the player's Retry repeated that.
  Print_("before: every 4 s, no jitter", Simulate_(model, [](int, Net::RetryJitter&) { return 4000; }));

  const auto policy = [](std::int64_t baseMs, std::int64_t capMs) {
    Net::RetryPolicy p;
    p.maxAttempts = 0;
    p.base = std::chrono::milliseconds(baseMs);
    p.cap = std::chrono::milliseconds(capMs);
    return p;
  };
  const struct {
    const char* name;
    Net::RetryPolicy policy;
  } policies[] = {
      {"after: downloader, web API (500 ms .. 8 s)", policy(500, 8000)},
      {"after: 500 ms .. 120 s, full jitter", policy(500, 120000)},
      {"after: 500 ms .. 300 s, full jitter", policy(500, 300000)},
  };
  for (const auto& entry : policies) {
    const Net::RetryPolicy p = entry.policy;
    Print_(entry.name, Simulate_(model, [p](int failures, Net::RetryJitter& jitter) {
             return static_cast<std::int64_t>(p.backoff(failures, jitter()).count());
           }));
  }
  // The origin (or the CDN in front of it) answers its refusals with a
  // Retry-After; the policy honours it up to its limit and spreads the
  // clients over its own back-off on top.
  for (const int retryAfter : {10, 30, 60}) {
    Net::RetryPolicy p = policy(500, 8000);
    p.retryAfterCap = std::chrono::seconds(std::max(30, retryAfter));
    Net::RetryAfter after;
    after.kind = Net::RetryAfter::Kind::Delay;
    after.delay = std::chrono::seconds(retryAfter);
    const std::string name = "after: the same + Retry-After " + std::to_string(retryAfter) + " s";
    Print_(name.c_str(), Simulate_(model, [p, after](int failures, Net::RetryJitter& jitter) {
             const Net::RetryPolicy::Decision decision = p.next(failures, jitter(), after);
             return static_cast<std::int64_t>(decision.wait.count());
           }));
  }
  return 0;
}
