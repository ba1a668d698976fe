// The library over a missing or answering transport: binding, the error
// box, the version resource and the version text stamped into the record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kav4600u.h"
#include "test_transport.h"
#include "win_test.h"

namespace wintest {
namespace {

std::string LibraryPath() {
  HMODULE library = GetModuleHandleA("Kav4600u.dll");
  std::string path(MAX_PATH * 4, '\0');
  // The count leaves out the terminator, so the resize trims the buffer to the path itself. A
  // failed call returns 0 and gives an empty path, which VersionResource checks for.
  const DWORD count = GetModuleFileNameA(library, path.data(), static_cast<DWORD>(path.size()));
  path.resize(count);
  return path;
}

// Watches, from its own thread, for the message box of the calling process:
// finds it by its caption, reads what it says, then closes it as a user
// would. Gives up after a bound and then closes whatever window the process
// shows, so that a wrong box fails the test instead of hanging it.
class MessageBoxWatch {
 public:
  // Create the watch before the call that shows the box, because that call blocks until the box is
  // closed. The thread starts in the constructor's body, when the members already have their
  // initial values. The caption is kept as a pointer and has to outlive the watch.
  explicit MessageBoxWatch(const char* caption) : caption_(caption) {
    thread_ = CreateThread(nullptr, 0, &MessageBoxWatch::Run, this, 0, nullptr);
  }
  // The thread works through a pointer to this object, so the destructor waits for it.
  ~MessageBoxWatch() { Join(); }

  // Waits up to twice the polling bound, which leaves time for the last look and the closing of
  // windows. Clearing the handle turns a second call, such as the destructor's after an explicit
  // one, into a no-op.
  void Join() {
    if (thread_ == nullptr) return;
    WaitForSingleObject(thread_, kStepTimeoutMs * 2);
    CloseHandle(thread_);
    thread_ = nullptr;
  }

  // The watching thread fills these results without a lock; read them after Join.
  bool found = false;
  bool ownerless = false;
  bool errorIcon = false;
  std::vector<std::string> texts;

 private:
  static DWORD WINAPI Run(void* self) {
    static_cast<MessageBoxWatch*>(self)->Watch();
    return 0;
  }

  void Watch() {
    const DWORD self = GetCurrentProcessId();
    for (DWORD waited = 0; waited < kStepTimeoutMs; waited += kPollMs) {
      // "#32770" is the window class of Windows dialogs, message boxes included. The search covers
      // the whole desktop, so the process id is compared as well, to pass over another program's
      // box with the same caption.
      HWND box = FindWindowA("#32770", caption_);
      DWORD owner = 0;
      if (box != nullptr && GetWindowThreadProcessId(box, &owner) != 0 && owner == self) {
        // The box is read before it is told to close, since its child windows go away with it.
        Inspect(box);
        // This is the command the OK button sends. Posting it returns without waiting for the
        // thread that runs the box.
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        return;
      }
      Sleep(kPollMs);
    }
    EnumWindows(&MessageBoxWatch::CloseIfOurs, static_cast<LPARAM>(self));
  }

  void Inspect(HWND box) {
    found = true;
    ownerless = GetWindow(box, GW_OWNER) == nullptr;
    EnumChildWindows(box, &MessageBoxWatch::Collect, reinterpret_cast<LPARAM>(this));
  }

  static BOOL CALLBACK Collect(HWND child, LPARAM param) {
    auto* watch = reinterpret_cast<MessageBoxWatch*>(param);
    char className[64] = {};
    GetClassNameA(child, className, sizeof className);
    // Returning TRUE keeps the enumeration going, so buttons are skipped and the remaining
    // controls are still visited.
    if (lstrcmpiA(className, "Static") != 0) return TRUE;
    // The control's kind sits in the low style bits; the mask removes the unrelated flags before
    // the comparison.
    if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      const auto icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
      // Stock icons are shared, so loading the error icon again gives the same handle and
      // comparing handles is enough.
      watch->errorIcon |= icon != nullptr && icon == LoadIconA(nullptr, IDI_ERROR);
      return TRUE;
    }
    char text[256] = {};
    GetWindowTextA(child, text, sizeof text);
    watch->texts.emplace_back(text);
    return TRUE;
  }

  static BOOL CALLBACK CloseIfOurs(HWND window, LPARAM self) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(self)) PostMessageA(window, WM_CLOSE, 0, 0);
    return TRUE;
  }

  static constexpr DWORD kPollMs = 50;
  const char* caption_;
  HANDLE thread_ = nullptr;
};

}  // namespace

TEST(Library, MissingTransportSend) {
  // The device lock exists even without a transport; only the calls that need the device fail.
  EXPECT_NE(Kavro_GetMutexHandle(), nullptr);
  EXPECT_EQ(Kavro_SendCommand(0x0204, 0, 0), RC_NO_TRANSPORT);
  std::uint16_t code = 7, value = 7;
  EXPECT_EQ(Kavro_RecExeResult(&code, &value), RC_NO_TRANSPORT);
}

TEST(Library, MissingTransportInitMessage) {
  char display[256];
  // Zero means that the variable is not set. A value too long for the buffer returns the size it
  // needs, so it still counts as a display.
  if (GetEnvironmentVariableA("DISPLAY", display, sizeof display) == 0) {
    GTEST_SKIP() << "no display: the message box would return without showing (run under tests/support/run-in-xvfb)";
  }
  MessageBoxWatch watch("Error");
  EXPECT_EQ(Kavro_InitKavro46(0), RC_NO_TRANSPORT);
  // Ends the watching thread's work before its results are read below.
  watch.Join();
  EXPECT_TRUE(watch.found);
  EXPECT_TRUE(watch.ownerless);
  EXPECT_TRUE(watch.errorIcon);
  bool said = false;
  for (const std::string& text : watch.texts) said |= text == "KavUSB20.dll not found !!!";
  EXPECT_TRUE(said);
  if (!said) {
    for (const std::string& text : watch.texts) ADD_FAILURE() << "box text: " << text;
  }
  // Nothing was bound meanwhile.
  EXPECT_EQ(Kavro_SendCommand(0x0204, 0, 0), RC_NO_TRANSPORT);
}

TEST(Library, VersionResource) {
  const std::string path = LibraryPath();
  EXPECT_FALSE(path.empty());
  DWORD ignored = 0;
  // Zero means that no version resource was found, and the queries below would have nothing to
  // read.
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  EXPECT_TRUE(size > 0);
  if (size == 0) return;
  std::vector<BYTE> record(size);
  EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, record.data()));

  void* value = nullptr;
  UINT length = 0;
  // The root block holds the fixed information. The returned pointer leads into record, so it is
  // valid while record lives and is not freed.
  EXPECT_TRUE(VerQueryValueA(record.data(), "\\", &value, &length));
  if (value != nullptr && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00020000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  } else {
    ADD_FAILURE() << "no fixed file information";
  }

  value = nullptr;
  EXPECT_TRUE(VerQueryValueA(record.data(), "\\VarFileInfo\\Translation", &value, &length));
  // Four bytes are one pair of words, so exactly one translation is listed. Its language 0x0409
  // and code page 0x04B0 form the "040904b0" in the string queries below.
  EXPECT_EQ(length, 4u);
  if (value != nullptr && length >= 4) {
    const auto* pair = static_cast<const WORD*>(value);
    EXPECT_EQ(pair[0], 0x0409u);
    EXPECT_EQ(pair[1], 0x04B0u);
  }

  struct Entry {
    const char* name;
    const char* text;  // null: any non-empty wording
  };
  constexpr Entry kStrings[] = {
      {"FileVersion", "2, 0, 0, 0"},   {"ProductVersion", "2, 0, 0, 0"},
      {"InternalName", "Kav4600u"},    {"OriginalFilename", "Kav4600u.dll"},
      {"FileDescription", nullptr},    {"ProductName", nullptr},
  };
  for (const Entry& entry : kStrings) {
    const std::string query = std::string("\\StringFileInfo\\040904b0\\") + entry.name;
    value = nullptr;
    length = 0;
    if (!VerQueryValueA(record.data(), query.c_str(), &value, &length) || value == nullptr) {
      ADD_FAILURE() << "missing " << query;
      continue;
    }
    // The copy stops at the first terminator: "2, 0, 0, 0" gives 10 characters, so the reported
    // length has to be 11.
    const std::string text(static_cast<const char*>(value));
    // The library's version text relies on the length counting the
    // terminator.
    EXPECT_EQ(length, text.size() + 1);
    if (entry.text != nullptr) {
      if (text != entry.text) ADD_FAILURE() << query << " reads \"" << text << "\"";
    } else {
      EXPECT_FALSE(text.empty());
    }
  }
}

TEST(Library, VersionStamp) {
  EXPECT_EQ(Kavro_InitKavro46(0), RC_SUCCESS);
  std::uint8_t record[kRecordSize];
  std::memset(record, 0, sizeof record);
  EXPECT_EQ(Kavro_GetModelVersion(record, nullptr, 0), RC_SUCCESS);
  EXPECT_TRUE(std::memcmp(record + kVersionOffset, "0200", 4) == 0);
  for (std::size_t i = 0; i < kRecordSize; ++i) {
    // The library stamps these four bytes with its version, so they differ from what the transport
    // sent. Every other byte has to arrive unchanged.
    if (i >= kVersionOffset && i < kVersionOffset + 4) continue;
    EXPECT_EQ(record[i], TransportRecordByte(i));
  }
}

}  // namespace wintest
