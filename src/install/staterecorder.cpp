/*
 * Keeps two client versions and two pending-update flags in memory and mirrors them to a fixed
 * 16-byte file. Construction loads the file once; after that the getters answer from memory, and a
 * setter that stores a value rewrites the whole file before it returns. One mutex covers both the
 * values and the write, and the private helpers rely on their caller holding it, except the load,
 * which takes it itself. When a write fails, whatever occupies the file's path is moved to the
 * garbage directory and the same image is written once more.
 */
#include "install/staterecorder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "fs/atomicfile.h"
#include "fs/filehandle.h"
#include "fs/joinpath.h"
#include "fs/pathutil.h"
#include "log/log.h"
#include "platform/filenames.h"
#include "platform/system.h"
#include "settings/launcherdefine.h"

namespace {

const char* const kStateFileName = "state.info";
constexpr std::int32_t kFormatVersion = 1;
constexpr std::size_t kMaxErrorText = 1024;

// Shifting an unsigned copy fixes the byte order whatever the host's is: 258 (0x0102) is stored as
// 02 01 00 00, and -1 as four FF bytes.
void PutInt32_(std::uint8_t* at, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::int32_t GetInt32_(const std::uint8_t* at) {
  std::uint32_t bits = 0;
  // Widened before the shift, because a byte of 0x80 or more moved up by 24 would not fit the int
  // it is otherwise promoted to.
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return static_cast<std::int32_t>(bits);
}

std::string Clipped_(std::string text) {
  if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
  return text;
}

}  // namespace

// Nothing is inserted between the parts, so both directory strings must bring their own trailing
// separator.
std::string StateRecorder::filePathIn(const std::string& projectDir) {
  return projectDir + Settings::DIR_LAUNCHER + kStateFileName;
}

StateRecorder::StateRecorder(std::string filePath, std::string garbageDir)
    : m_filePath(std::move(filePath)), m_garbageDir(std::move(garbageDir)) {
  // The parameters have been moved from by now, so loading works on the members, which are all
  // initialised before this body runs, the mutex included.
  LoadState_();
}

int StateRecorder::getOldClientVersion() const {
  std::lock_guard lock(m_mutex);
  return m_oldClientVersion;
}

int StateRecorder::getNewClientVersion() const {
  std::lock_guard lock(m_mutex);
  return m_newClientVersion;
}

bool StateRecorder::isClientNeedUpdate() const {
  std::lock_guard lock(m_mutex);
  return m_clientNeedUpdate;
}

bool StateRecorder::isGameResNeedUpdate() const {
  std::lock_guard lock(m_mutex);
  return m_gameResNeedUpdate;
}

void StateRecorder::setOldClientVersion(int version) {
  std::lock_guard lock(m_mutex);
  // Compares with memory, not with the file, so repeating a value does not retry a failed write;
  // the next write of any field carries it along, since an image holds all four.
  if (m_oldClientVersion == version) return;
  m_oldClientVersion = version;
  SaveState_();
}

void StateRecorder::setNewClientVersion(int version) {
  std::lock_guard lock(m_mutex);
  if (m_newClientVersion == version) return;
  m_newClientVersion = version;
  SaveState_();
}

void StateRecorder::setClientNeedUpdate(bool needUpdate) {
  std::lock_guard lock(m_mutex);
  m_clientNeedUpdate = needUpdate;
  SaveState_();
}

void StateRecorder::setGameResNeedUpdate(bool needUpdate) {
  std::lock_guard lock(m_mutex);
  m_gameResNeedUpdate = needUpdate;
  SaveState_();
}

// The offsets follow from the sizes: 2 magic bytes, then int32 fields at 2, 6 and 10, then the
// flags at 14 and 15. LoadImage_ reads the same offsets, so both must change together.
StateRecorder::FileImage StateRecorder::ToImage_() const {
  FileImage image{};
  image[0] = static_cast<std::uint8_t>(m_magic[0]);
  image[1] = static_cast<std::uint8_t>(m_magic[1]);
  PutInt32_(&image[2], kFormatVersion);
  PutInt32_(&image[6], m_oldClientVersion);
  PutInt32_(&image[10], m_newClientVersion);
  image[14] = m_clientNeedUpdate ? 1 : 0;
  image[15] = m_gameResNeedUpdate ? 1 : 0;
  return image;
}

bool StateRecorder::LoadImage_(const std::uint8_t* image, std::size_t size) {
  // A short image counts as damaged as a whole: values from a torn write
  // would pair an old version with a new flag.
  if (size < FILE_SIZE) return false;
  if (image[0] != static_cast<std::uint8_t>(m_magic[0]) || image[1] != static_cast<std::uint8_t>(m_magic[1])) {
    return false;
  }
  // Every check comes before the first assignment, so a rejected image leaves versions 0 and both
  // flags true, meaning both updates count as pending.
  if (GetInt32_(&image[2]) != kFormatVersion) return false;
  m_oldClientVersion = GetInt32_(&image[6]);
  m_newClientVersion = GetInt32_(&image[10]);
  m_clientNeedUpdate = image[14] != 0;
  m_gameResNeedUpdate = image[15] != 0;
  return true;
}

void StateRecorder::LoadState_() {
  std::lock_guard lock(m_mutex);
  // Cleared so that an open that fails without setting errno does not log a stale error.
  errno = 0;
  Files::FileHandle file(Platform::openFile(m_filePath, "rb"));
  if (!file) {
    LOG_ERROR("StateRecorder: loadState error: %s", Clipped_(Files::errnoText(errno)).c_str());
  } else {
    FileImage image{};
    const std::size_t got = std::fread(image.data(), 1, image.size(), file.get());
    // The result can be ignored: after a rejection the initial values stand, and the line below
    // logs 0, 0.
    LoadImage_(image.data(), got);
  }
  LOG_INFO("StateRecorder: loadState %d, %d", m_oldClientVersion, m_newClientVersion);
}

// The mutex is not recursive, so nothing called from here may use the public getters or setters.
void StateRecorder::SaveState_() {
  const FileImage image = ToImage_();
  std::string error;
  const auto result = Files::replaceFileContent(
      m_filePath, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()), &error);
  if (result != Files::FileIoResult::Ok) {
    LOG_ERROR("StateRecorder: saveState error: %s", Clipped_(error).c_str());
    // Treated like a damaged file: otherwise every run would find the state
    // unsaved and fetch the same packages again.
    if (!MoveObstacleAside_()) return;
    error.clear();
    if (Files::replaceFileContent(m_filePath,
                                  std::string_view(reinterpret_cast<const char*>(image.data()), image.size()),
                                  &error) != Files::FileIoResult::Ok) {
      LOG_ERROR("StateRecorder: saveState error: %s", Clipped_(error).c_str());
      return;
    }
  }
  LOG_INFO("StateRecorder: saveState %d, %d", m_oldClientVersion, m_newClientVersion);
}

bool StateRecorder::MoveObstacleAside_() {
  if (m_garbageDir.empty()) return false;
  std::error_code ec;
  // Looks at the entry itself without following a link, so a dangling link still counts as an
  // obstacle. If nothing is there, the write failed for another reason and moving cannot help.
  const auto status = std::filesystem::symlink_status(Platform::pathFromUtf8(m_filePath), ec);
  if (ec || !std::filesystem::exists(status)) return false;
  // A fresh name for each move keeps obstacles from earlier runs from colliding with this one.
  const std::string aside = Files::joinPath({m_garbageDir, Platform::newUuidText()});
  if (!Files::ensureDir(m_garbageDir) || !Files::movePath(m_filePath, aside)) {
    LOG_ERROR("StateRecorder: %s cannot be replaced nor moved aside", m_filePath.c_str());
    return false;
  }
  LOG_WARNING("StateRecorder: %s could not be replaced, moved aside to %s", m_filePath.c_str(), aside.c_str());
  return true;
}
