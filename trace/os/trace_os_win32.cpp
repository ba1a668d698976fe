// Windows side of the tracing and replay transports.
#include <windows.h>

#include <cstdlib>

#include "trace_os.h"

namespace kavtrace::os {
namespace {

// Fetches the code first, before another call can replace it. The line end and full stop that
// system messages carry are trimmed so that the text fits inside a longer line; with no text, code
// 5 becomes "error 5".
std::string LastError() {
  const DWORD code = GetLastError();
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
  std::string message(text, n);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message;
}

// The header stores handles as integers so that it need not include windows.h. Its kNone of -1 has
// the same value as INVALID_HANDLE_VALUE.
HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// One WriteFile and no loop: the rest of a partly written record, sent by a second call, could
// land behind another process's record. A short write is therefore a failure.
bool WriteAll(HANDLE file, const void* bytes, std::size_t size, std::string& why) {
  DWORD written = 0;
  if (!WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr)) {
    why = LastError();
    return false;
  }
  if (written != size) {
    why = "only " + std::to_string(written) + " of " + std::to_string(size) + " bytes written";
    return false;
  }
  return true;
}

// Appending access only: every WriteFile lands whole at the file's end,
// whoever else appends.
HANDLE OpenForAppend(const std::string& path, DWORD disposition) {
  // The read right serves the header check in OpenShared. The share flags let other processes
  // read, append to, rename or delete the file while it is open here.
  return CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_DATA,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

void* LoadLibraryFile(const std::string& path, std::string& why) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) why = LastError();
  return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string OwnDirectory() {
  HMODULE self = nullptr;
  // With FROM_ADDRESS the second argument is an address inside the module, not a name, which finds
  // the library holding this code. UNCHANGED_REFCOUNT means there is no reference to release
  // afterwards.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&OwnDirectory), &self))
    return ".";
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  // A length equal to the buffer size means the path was cut, so it is not used.
  if (n == 0 || n >= MAX_PATH) return ".";
  std::string file(path, n);
  const std::size_t slash = file.find_last_of("\\/");
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

std::string TemporaryDirectory() {
  char path[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathA(sizeof path, path);
  // When the buffer is too small, the call returns the length it needs, which is treated like a
  // failure. Trailing separators are then removed, so "C:\Temp\" becomes "C:\Temp", and an empty
  // result becomes ".".
  std::string dir(path, n > 0 && n < sizeof path ? n : 0);
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir.empty() ? "." : dir;
}

char PathSeparator() { return '\\'; }

std::string Environment(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::uint32_t ProcessId() { return GetCurrentProcessId(); }

// The wall clock at the first call, carried on by the performance counter:
// microsecond steps on every Windows version (the system time alone moves
// in steps of up to 16 ms on older ones).
std::int64_t NowMicroseconds() {
  struct Origin {
    std::int64_t wallUs;
    LARGE_INTEGER count;
    LARGE_INTEGER frequency;
    Origin() {
      FILETIME ft{};
      GetSystemTimeAsFileTime(&ft);
      const std::uint64_t ticks = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
      // 100 ns ticks since 1601 to microseconds since 1970.
      wallUs = static_cast<std::int64_t>(ticks / 10) - 11644473600000000LL;
      QueryPerformanceFrequency(&frequency);
      // Read right after the wall clock, so that both stand for nearly the same instant.
      QueryPerformanceCounter(&count);
    }
  };
  // Built once, at the first call, even when several threads arrive together. Later changes to the
  // system clock do not show in the times returned.
  static const Origin origin;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::int64_t elapsed = now.QuadPart - origin.count.QuadPart;
  const std::int64_t perSecond = origin.frequency.QuadPart;
  // Whole seconds and the remainder are converted apart, because elapsed * 1000000 would overflow
  // 64 bits after about eleven days at 10 MHz. There, 25000003 ticks give 2 * 1000000 + 5000003 *
  // 1000000 / 10000000 = 2500000 microseconds.
  return origin.wallUs + elapsed / perSecond * 1000000 + elapsed % perSecond * 1000000 / perSecond;
}

void AtForkChild(void (*)()) {}

AppendFile::~AppendFile() {
  if (handle_ != kNone) CloseHandle(AsHandle(handle_));
}

bool AppendFile::CreateOwn(const std::string& path, const std::uint8_t* header, std::size_t size, std::string& why) {
  // CREATE_ALWAYS empties a file that already exists.
  HANDLE file = OpenForAppend(path, CREATE_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    why = LastError();
    return false;
  }
  if (!WriteAll(file, header, size, why)) {
    CloseHandle(file);
    return false;
  }
  // Set only once the header is written. As the old value is overwritten without being closed, the
  // object must not hold a file already.
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

bool AppendFile::OpenShared(const std::string& path, const std::uint8_t* header, std::size_t size,
                            bool (*accept)(const std::uint8_t*, std::size_t), std::string& why) {
  // The header goes into a file of our own first, which is then moved to
  // the name: without MOVEFILE_REPLACE_EXISTING the move fails rather than
  // replace, so the file appears with its header or not at all.
  const std::string temporary = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
  // The process id in the name keeps two processes from writing the same temporary file, and a
  // share mode of 0 shuts others out while the header is incomplete.
  HANDLE made = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made != INVALID_HANDLE_VALUE) {
    const bool written = WriteAll(made, header, size, why);
    // Must come before the move: a file opened without FILE_SHARE_DELETE cannot be renamed while
    // the handle is open.
    CloseHandle(made);
    // A failed move is not an error in itself, since the file may exist already. The open below
    // decides, and also covers the case where no temporary file could be created.
    const bool moved = written && MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!moved) DeleteFileA(temporary.c_str());
    if (!written) return false;
  }
  HANDLE file = OpenForAppend(path, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    why = LastError();
    return false;
  }
  std::uint8_t first[64];
  DWORD n = 0;
  // A new handle reads from the start of the file. That moves its position, but later writes still
  // go to the end because the handle has append access only. An empty file passes a count of 0 to
  // `accept`.
  if (!ReadFile(file, first, sizeof first, &n, nullptr) || !accept(first, n)) {
    why = "it holds something other than a trace; it is left as it is";
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

bool AppendFile::Append(const void* bytes, std::size_t size, std::string& why) {
  // With no file open this returns false and leaves `why` untouched.
  return handle_ != kNone && WriteAll(AsHandle(handle_), bytes, size, why);
}

void AppendFile::Forget() {
  if (handle_ != kNone) CloseHandle(AsHandle(handle_));
  handle_ = kNone;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::string& why) {
  // Sharing write access allows a trace to be read while a process is still recording into it.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = LastError();
    return false;
  }
  out.clear();
  std::uint8_t buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      why = LastError();
      CloseHandle(file);
      return false;
    }
    // A successful read of 0 bytes marks the end of the file.
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  CloseHandle(file);
  return true;
}

bool AppendText(const std::string& path, const std::string& text, std::string& why) {
  // OPEN_ALWAYS creates a missing file and keeps the contents of an existing one.
  HANDLE file = OpenForAppend(path, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    why = LastError();
    return false;
  }
  const bool written = WriteAll(file, text.data(), text.size(), why);
  CloseHandle(file);
  return written;
}

void Report(const std::string& line) {
  const std::string text = line + "\n";
  // Sent whether or not there is a standard error, which a process without a console may lack.
  // Failures are ignored, as there is nowhere left to report them.
  OutputDebugStringA(text.c_str());
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
}

}  // namespace kavtrace::os
