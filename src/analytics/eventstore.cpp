/*
 * Keeps events as serialized JSON texts in a queue, with a running byte total that must equal the
 * sum of their sizes. Loading passes stored events through add, so the bounds hold for old files
 * too. Sending takes two steps: front copies the oldest events and leaves the queue alone, and
 * removeFront drops them once the caller is done with them. Changes reach the disk only through
 * saveToFile.
 */
#include "analytics/eventstore.h"

#include <cjson/cJSON.h>

#include <memory>

#include "analytics/analyticsevent.h"
#include "fs/atomicfile.h"
#include "fs/jsondocument.h"
#include "log/log.h"

namespace Analytics {

EventStore::EventStore(std::string path, FileWriter writer, std::size_t maxBytes, std::size_t maxEvents)
    : m_path(std::move(path)), m_writer(std::move(writer)), m_maxBytes(maxBytes), m_maxEvents(maxEvents) {}

void EventStore::loadFromFile() {
  if (m_path.empty()) return;
  // A store that is missing starts empty; one that cannot be read counts as damaged.
  std::string content;
  if (Files::readWholeFile(m_path, content) == Files::FileIoResult::OpenFailed) return;
  Files::JsonDocument document(cJSON_ParseWithLength(content.data(), content.size()));
  if (!document || !cJSON_IsObject(document.get())) {
    LOG_WARNING("analytics: event store %s is damaged; starting with an empty one", m_path.c_str());
    return;
  }
  const cJSON* sessionNum = cJSON_GetObjectItemCaseSensitive(document.get(), "session_num");
  // Below 9e15 a double still holds every integer exactly (the limit is 2^53, about 9.007e15). A
  // value out of range leaves the counter as it was.
  if (cJSON_IsNumber(sessionNum) && sessionNum->valuedouble >= 0 && sessionNum->valuedouble < 9e15) {
    m_sessionNum = static_cast<std::int64_t>(sessionNum->valuedouble);
  }
  const cJSON* installationId = cJSON_GetObjectItemCaseSensitive(document.get(), "installation_id");
  if (cJSON_IsString(installationId) && installationId->valuestring[0] != '\0') {
    m_installationId = toValidUtf8(installationId->valuestring);
  }
  const cJSON* events = cJSON_GetObjectItemCaseSensitive(document.get(), "events");
  const cJSON* event = nullptr;
  cJSON_ArrayForEach(event, events) {
    if (!cJSON_IsObject(event)) continue;
    Files::JsonText text(cJSON_PrintUnformatted(event));
    if (text) add(text.get());
  }
}

void EventStore::add(std::string eventJson) {
  // Checked before queuing: in the loop below, an oversized event would push out all older ones
  // before being dropped itself.
  if (eventJson.size() > m_maxBytes || m_maxEvents == 0) {
    LOG_WARNING("analytics: an event of %zu bytes does not fit the event store and is dropped", eventJson.size());
    return;
  }
  m_bytes += eventJson.size();
  m_events.push_back(std::move(eventJson));
  std::size_t dropped = 0;
  // With a bound of 10 bytes, queued events of 4 and 4 and a new one of 5 make 13; dropping the
  // first leaves 9. The new event fits alone, so it survives.
  while (m_bytes > m_maxBytes || m_events.size() > m_maxEvents) {
    m_bytes -= m_events.front().size();
    m_events.pop_front();
    ++dropped;
  }
  if (dropped > 0) LOG_WARNING("analytics: event store full, %zu oldest events dropped", dropped);
}

std::vector<std::string> EventStore::front(std::size_t maxCount, std::size_t maxBytes) const {
  std::vector<std::string> events;
  std::size_t bytes = 0;
  for (const std::string& event : m_events) {
    if (events.size() >= maxCount) break;
    // The first event is exempt, or one larger than maxBytes would block the queue for good.
    if (!events.empty() && bytes + event.size() > maxBytes) break;
    bytes += event.size();
    events.push_back(event);
  }
  return events;
}

void EventStore::removeFront(std::size_t count) {
  while (count-- > 0 && !m_events.empty()) {
    m_bytes -= m_events.front().size();
    m_events.pop_front();
  }
}

std::int64_t EventStore::nextSessionNum() {
  // Without a later save, the next run hands out the same number again.
  return ++m_sessionNum;
}

std::string EventStore::installationId() {
  if (m_installationId.empty()) m_installationId = newSessionId();
  return m_installationId;
}

bool EventStore::saveToFile() {
  if (m_path.empty() || !m_writer) return true;
  Files::JsonDocument id(cJSON_CreateString(m_installationId.c_str()));
  Files::JsonText idText(cJSON_PrintUnformatted(id.get()));
  std::string content = "{\"session_num\":" + std::to_string(m_sessionNum) +
                        ",\"installation_id\":" + (idText ? idText.get() : "\"\"") + ",\"events\":[";
  bool first = true;
  for (const std::string& event : m_events) {
    if (!first) content += ',';
    // Events are inserted as they are, so each must already be valid JSON; one broken text would
    // make the whole file unreadable on the next load.
    content += event;
    first = false;
  }
  content += "]}";
  if (m_writer(m_path, content)) return true;
  LOG_WARNING("analytics: could not write the event store %s", m_path.c_str());
  return false;
}

}  // namespace Analytics
