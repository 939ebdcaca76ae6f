// clang-format off
// <windows.h> comes first: the other system headers depend on it.
#include <windows.h>
#include <rpc.h>
// clang-format on

#include <cctype>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/windowscommandline.h"
#include "widetext.h"

namespace Platform {

namespace {

// A string value under HKEY_LOCAL_MACHINE; empty when absent.
std::string MachineRegistryText_(const wchar_t* key, const wchar_t* name) {
  DWORD bytes = 0;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t)) {
    return {};
  }
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS) {
    return {};
  }
  value.resize(::wcsnlen(value.c_str(), value.size()));
  return toUtf8(value);
}

}  // namespace

std::string executablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A full buffer means the path may have been cut.
    if (n < buffer.size()) return toUtf8(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string launchCommandLine(int, const char* const*) {
  const wchar_t* commandLine = ::GetCommandLineW();
  if (commandLine == nullptr) return {};
  return std::string(argumentsAfterProgramName(toUtf8(commandLine)));
}

std::string userInterfaceLocale() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const LCID locale = MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT);
  const int length = ::LCIDToLocaleName(locale, name, LOCALE_NAME_MAX_LENGTH, 0);
  if (length <= 1) return {};
  return toUtf8(std::wstring_view(name, static_cast<std::size_t>(length - 1)));
}

void debugOutput(const std::string& line) {
  ::OutputDebugStringW(toWide(line).c_str());
}

bool setThreadLocale(std::uint16_t languageId) {
  return ::SetThreadLocale(MAKELCID(languageId, SORT_DEFAULT)) != 0;
}

std::uint16_t threadLocale() {
  return LANGIDFROMLCID(::GetThreadLocale());
}

std::string newUuidText() {
  UUID uuid{};
  const RPC_STATUS status = ::UuidCreate(&uuid);
  // A local-only UUID is as random as any other; it is only not tied to a
  // network card.
  if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) return {};
  RPC_CSTR text = nullptr;
  if (::UuidToStringA(&uuid, &text) != RPC_S_OK || text == nullptr) return {};
  std::string result(reinterpret_cast<const char*>(text));
  ::RpcStringFreeA(&text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

OperatingSystemInfo operatingSystemInfo() {
  OperatingSystemInfo info{"windows", "windows 0", "unknown", "unknown"};
  // GetVersionExW reports what the executable's manifest declares it was
  // tested on, not the system; the kernel's own call tells the truth.
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
    auto rtlGetVersion =
        reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (rtlGetVersion != nullptr && rtlGetVersion(&version) == 0) {
      info.osVersion = "windows " + std::to_string(version.dwMajorVersion) + "." +
                       std::to_string(version.dwMinorVersion) + "." + std::to_string(version.dwBuildNumber);
    }
  }
  const wchar_t* biosKey = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
  const std::string manufacturer = MachineRegistryText_(biosKey, L"SystemManufacturer");
  const std::string device = MachineRegistryText_(biosKey, L"SystemProductName");
  if (!manufacturer.empty()) info.manufacturer = manufacturer;
  if (!device.empty()) info.device = device;
  return info;
}

}  // namespace Platform
