#pragma once
// The outcome of the last update checks, kept from run to run in the 16-byte
// file "state.info" of the launcher directory: whether a client update and a
// game resource update were left pending, and the old-engine and new-engine
// client versions the launcher itself last installed.
//
// File layout, little-endian, no padding: "QZ", format version 1 (int32),
// old client version (int32), new client version (int32), client flag (1
// byte), game resource flag (1 byte). On reading, a non-zero flag byte is true.
//
// Every change is written at once, as one whole file (temporary file and
// rename). All members may be called from any thread; the setters and the
// write are serialised, so the file always holds one complete state.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class StateRecorder {
 public:
  static constexpr std::size_t FILE_SIZE = 16;
  using FileImage = std::array<std::uint8_t, FILE_SIZE>;

  // The state file of the installation at projectDir (ending in a separator):
  // "state.info" in its launcher directory.
  static std::string filePathIn(const std::string& projectDir);

  // An instance on the given file, loaded from it: a missing or unreadable
  // file logs an ERROR, a wrong magic or version or a short file leaves every
  // initial value; the INFO line follows in all cases. The run creates one,
  // after its log is set up, and hands it to the update stages.
  // garbageDir (ending in a separator; empty: none) is where a write moves
  // whatever stands in the file's place and cannot be replaced (a
  // directory, say) before it writes again, so that the state is kept from
  // run to run.
  explicit StateRecorder(std::string filePath, std::string garbageDir = {});

  StateRecorder(const StateRecorder&) = delete;
  StateRecorder& operator=(const StateRecorder&) = delete;

  int getOldClientVersion() const;
  int getNewClientVersion() const;
  bool isClientNeedUpdate() const;
  bool isGameResNeedUpdate() const;

  // Store and write only when the value changes.
  void setOldClientVersion(int version);
  void setNewClientVersion(int version);
  // Store and write on every call.
  void setClientNeedUpdate(bool needUpdate);
  void setGameResNeedUpdate(bool needUpdate);

  const std::string& filePath() const { return m_filePath; }

 private:
  // ToImage_: the file image of the current values. LoadImage_: takes the
  // values of an image; it stops at a wrong magic or version and then, like a
  // short image, changes nothing; it returns whether the values were taken.
  // Both: caller holds m_mutex.
  FileImage ToImage_() const;
  bool LoadImage_(const std::uint8_t* image, std::size_t size);
  void LoadState_();
  // Caller holds m_mutex. A failed write is logged; the values stay in memory.
  void SaveState_();
  // After a failed write: moves what stands at the file's path into the
  // garbage directory. True when something was moved. Caller holds m_mutex.
  bool MoveObstacleAside_();

  const char* const m_magic = "QZ";
  std::int32_t m_oldClientVersion = 0;
  std::int32_t m_newClientVersion = 0;
  bool m_clientNeedUpdate = true;
  bool m_gameResNeedUpdate = true;

  const std::string m_filePath;
  const std::string m_garbageDir;
  mutable std::mutex m_mutex;
};
