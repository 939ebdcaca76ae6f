// clang-format off
// <windows.h> comes first: the other system headers depend on it.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "widetext.h"

namespace Platform {

namespace {

// Owns a kernel handle and closes it once.
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
  ~UniqueHandle() {
    if (valid()) ::CloseHandle(m_handle);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  // Both values are needed: OpenProcess reports failure with null, CreateToolhelp32Snapshot with
  // INVALID_HANDLE_VALUE.
  bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

// Full path of a process's executable; empty when the process cannot be
// queried (another user's, or already ended).
std::string ImagePath_(DWORD id) {
  // The limited right is enough for the path and is granted for more processes than full query
  // access.
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process.valid()) return {};
  std::wstring buffer(32768, L'\0');
  // Goes in as the capacity in characters and comes back as the length without the terminating
  // zero, to which the buffer is then cut.
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return {};
  buffer.resize(size);
  return toUtf8(buffer);
}

class Win32WatchedProcess final : public WatchedProcess {
 public:
  // Takes over the handle, which needs the rights to wait, query and terminate; the one from
  // CreateProcessW has them.
  explicit Win32WatchedProcess(HANDLE process) : m_process(process) {}
  Win32WatchedProcess(const Win32WatchedProcess&) = delete;
  Win32WatchedProcess& operator=(const Win32WatchedProcess&) = delete;

  bool waitForExit(std::chrono::milliseconds limit, int& exitCode) override {
    // WaitForSingleObject takes 32-bit milliseconds and reads 4294967295 as INFINITE, so limit has
    // to lie from 0 to 4294967294.
    const DWORD wait = ::WaitForSingleObject(m_process.get(), static_cast<DWORD>(limit.count()));
    // A timeout and a failed wait both give false and leave exitCode untouched.
    if (wait != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    // The process has ended even if its code cannot be read, so the answer stays true, with -1 as
    // the code.
    if (!::GetExitCodeProcess(m_process.get(), &code)) code = static_cast<DWORD>(-1);
    exitCode = static_cast<int>(code);
    return true;
  }

  // True means the process has ended, not merely that it was told to. One that had already ended
  // keeps its own exit code. TerminateProcess only starts the ending, so its result is not looked
  // at and the wait of up to 10 seconds decides.
  bool terminate(std::uint32_t exitCode) override {
    if (::WaitForSingleObject(m_process.get(), 0) == WAIT_OBJECT_0) return true;
    ::TerminateProcess(m_process.get(), exitCode);
    // Until the process has ended its executable stays locked.
    return ::WaitForSingleObject(m_process.get(), 10000) == WAIT_OBJECT_0;
  }

 private:
  UniqueHandle m_process;
};

class Win32ProcessControl final : public ProcessControl {
 public:
  // argumentText becomes the child's whole command line. Unlike startWatched, nothing is put in
  // front, so a child that skips its first word as the program name needs the caller to supply
  // that word.
  bool startProcess(const std::string& exePath, const std::string& argumentText, const std::string& workingDir,
                    int& errorCode) override {
    // The start-up information is the launcher's own, shown normally and
    // with its standard handles.
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    ::GetStartupInfoW(&startup);
    // Assigned rather than added, so that the window position, size and other fields copied from
    // the launcher are ignored.
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process{};

    const std::wstring application = toWide(exePath);
    const std::wstring directory = toWide(workingDir);
    // CreateProcessW may write into the command line buffer.
    std::vector<wchar_t> commandLine;
    const std::wstring arguments = toWide(argumentText);
    commandLine.assign(arguments.begin(), arguments.end());
    // assign copied the characters alone, and CreateProcessW reads up to a terminating zero.
    commandLine.push_back(L'\0');

    // An empty directory has to become null, which gives the child the launcher's current
    // directory.
    if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
      // Read at once, before another system call can replace the value.
      errorCode = static_cast<int>(::GetLastError());
      return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // Closing the handles above does not end the child; the launcher merely keeps no hold on it.
    errorCode = 0;
    return true;
  }

  bool listProcesses(std::vector<ProcessEntry>& processes) override {
    processes.clear();
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return false;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in.
    entry.dwSize = sizeof(entry);
    // The end of the list and an error both end the loop, and the entries read so far are returned
    // with true.
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
      ProcessEntry process;
      process.id = entry.th32ProcessID;
      process.exeName = toUtf8(entry.szExeFile);
      // A process may have ended since the snapshot or refuse the query; its entry then has a name
      // but an empty path.
      process.exePath = ImagePath_(entry.th32ProcessID);
      processes.push_back(std::move(process));
    }
    return true;
  }

  ProcessId currentProcessId() override { return ::GetCurrentProcessId(); }

  bool terminateProcess(ProcessId id, std::uint32_t exitCode) override {
    // Ending this process is the application entry's business, not this call's.
    if (id == 0 || id == ::GetCurrentProcessId()) return false;
    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, id));
    // Fails for an id that no longer exists as well as for a process this user may not end.
    if (!process.valid()) return false;
    // Does not wait: true means that termination has begun, while Win32WatchedProcess::terminate
    // waits for the end.
    return ::TerminateProcess(process.get(), exitCode) != 0;
  }

  bool shellOpen(const std::string& target, const std::string& parameters) override {
    const std::wstring wideTarget = toWide(target);
    const std::wstring wideParameters = toWide(parameters);
    // The shell picks the program registered for the target, so this can be a document or a URL as
    // well as an executable. The HINSTANCE returned is really a number, not a module.
    const HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", wideTarget.c_str(), wideParameters.empty() ? nullptr : wideParameters.c_str(),
                        nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success.
    return reinterpret_cast<INT_PTR>(result) > 32;
  }

  // Starts a program and keeps its process handle, so that the caller can wait for it or end it.
  // On failure the result is null and errorCode holds the system's error.
  std::unique_ptr<WatchedProcess> startWatched(const std::string& exePath, const std::string& parameters,
                                               int& errorCode) override {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    ::GetStartupInfoW(&startup);
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    const std::wstring application = toWide(exePath);
    // As the shell builds it: the program in quotation marks, then the parameters.
    std::wstring text = L"\"" + application + L"\"";
    // For C:\My App\setup.exe with parameters /S the text is "C:\My App\setup.exe" /S; without the
    // quotation marks the child would split its own path at the blank.
    if (!parameters.empty()) text += L" " + toWide(parameters);
    std::vector<wchar_t> commandLine(text.begin(), text.end());
    commandLine.push_back(L'\0');
    if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
      errorCode = static_cast<int>(::GetLastError());
      return nullptr;
    }
    ::CloseHandle(process.hThread);
    errorCode = 0;
    // The process handle is not closed here: the returned object owns it and closes it when
    // destroyed.
    return std::make_unique<Win32WatchedProcess>(process.hProcess);
  }
};

}  // namespace

std::unique_ptr<ProcessControl> makeProcessControl() {
  return std::make_unique<Win32ProcessControl>();
}

}  // namespace Platform
