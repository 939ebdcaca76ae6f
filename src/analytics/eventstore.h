#pragma once
// The analytics client's queue of unsent events, kept in a small JSON file so
// that events of a run without network are sent on a later run. The file
// holds the session counter, the installation id and the events in the order
// they were added; it
// is bounded in bytes and in events, the oldest events making room. Used by
// one thread only (the client's worker).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Analytics {

class EventStore {
 public:
  // Replaces the file's content as one step; false when that failed.
  using FileWriter = std::function<bool(const std::string& path, std::string_view content)>;

  static constexpr std::size_t DEFAULT_MAX_BYTES = 512 * 1024;
  static constexpr std::size_t DEFAULT_MAX_EVENTS = 1000;

  // An empty path or no writer keeps the events in memory only.
  EventStore(std::string path, FileWriter writer, std::size_t maxBytes = DEFAULT_MAX_BYTES,
             std::size_t maxEvents = DEFAULT_MAX_EVENTS);

  // Reads the file. A missing file is an empty store; an unreadable or
  // damaged one is logged (WARNING) and replaced on the next save.
  void loadFromFile();

  // Appends one event (a JSON object as text), dropping the oldest events
  // while the bounds are exceeded. An event larger than the byte bound alone
  // is not kept. Does not save.
  void add(std::string eventJson);

  // The oldest events, at most maxCount of them and, past the first event, at
  // most maxBytes in total.
  std::vector<std::string> front(std::size_t maxCount, std::size_t maxBytes) const;
  void removeFront(std::size_t count);

  bool empty() const { return m_events.empty(); }
  std::size_t size() const { return m_events.size(); }

  // Counts one more session and returns its number (1 for the first).
  std::int64_t nextSessionNum();

  // A random id made on first use and kept in the file: the user id of
  // sessions that were given none.
  std::string installationId();

  // Writes the file (atomically through the writer). False, with a WARNING,
  // when that failed; the events stay in memory either way.
  bool saveToFile();

 private:
  std::string m_path;
  FileWriter m_writer;
  std::size_t m_maxBytes;
  std::size_t m_maxEvents;
  std::deque<std::string> m_events;
  std::size_t m_bytes = 0;
  std::int64_t m_sessionNum = 0;
  std::string m_installationId;
};

}  // namespace Analytics
