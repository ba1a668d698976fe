// An application of the library, driven step by step from its arguments.
// Each step prints one line, which the test reads:
//
//   start      "at start", then wait for the StartBarrier    -> "started"
//   load       load the library (dlopen build only)          -> "load ok" / "load failed: ..."
//   handle     Kavro_GetMutexHandle                          -> "handle set" / "handle null"
//   send       Kavro_SendCommand(0x0204, 0, 0)               -> "send <rc>"
//   result     Kavro_RecExeResult                            -> "result <rc>"
//   checkkey   Kavro_CheckKey (a locked operation)           -> "checkkey <rc>" / "checkkey missing"
//   init       Kavro_InitKavro46                             -> "init <rc>"
//   capture    Kavro_RecPLImageFromDevice, 1000 bytes, with   -> "capture <rc> <intact|wrong>"
//              the complete transport's image (byte i is i mod 256)
//   lock       pthread_mutex_lock on the handle              -> "lock owned|abandoned|failed <errno>"
//   trylock    pthread_mutex_trylock on the handle           -> "trylock owned|abandoned|busy|failed <errno>"
//   unlock     pthread_mutex_unlock on the handle            -> "unlock <rc>"
//   wait       print "wait", then wait for a line (or the end) on stdin
//   hang       print "hang", then sleep until killed
//   fork-exit  fork a child that leaves by exit(0)           -> "fork-exit <status>"
//   transport  is libKavUSB20.so loaded in this process?     -> "transport loaded" / "transport released"
//
// After the last step the program returns from main, so the library's
// unload runs as in any application (also while a lock is still held).
//
// Built twice: client_child is linked against the library, which therefore
// attaches before main; client_dlopen loads it only at the "load" step,
// after a "start", so that many processes can load it at one moment.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "child_support.h"
#include "kav4600u.h"

using kavtest::child::Say;

namespace {

struct Api {
  void*(KAV_CALL* getMutexHandle)(void) = nullptr;
  int32_t(KAV_CALL* sendCommand)(int32_t, int32_t, uint32_t) = nullptr;
  int32_t(KAV_CALL* recExeResult)(uint16_t*, uint16_t*) = nullptr;
  int32_t(KAV_CALL* checkKey)(uint32_t*) = nullptr;
  int32_t(KAV_CALL* initKavro46)(int32_t) = nullptr;
  int32_t(KAV_CALL* recPLImage)(uint8_t*, int32_t, int32_t) = nullptr;
};

template <class Fn>
void Lookup(void* library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(dlsym(library, name));
}

Api ApiOf(void* library) {
  Api api;
  Lookup(library, "Kavro_GetMutexHandle", api.getMutexHandle);
  Lookup(library, "Kavro_SendCommand", api.sendCommand);
  Lookup(library, "Kavro_RecExeResult", api.recExeResult);
  // Looked up, not linked, so that this program builds whether or not the
  // library already offers it.
  Lookup(library, "Kavro_CheckKey", api.checkKey);
  Lookup(library, "Kavro_InitKavro46", api.initKavro46);
  Lookup(library, "Kavro_RecPLImageFromDevice", api.recPLImage);
  return api;
}

bool Load(Api& api) {
#ifdef KAVTEST_CLIENT_DLOPEN
  void* library = dlopen(KAVTEST_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    Say("load failed: %s", dlerror());
    return false;
  }
  api = ApiOf(library);
#else
  // Linked: the library loaded with the program.
  api = ApiOf(RTLD_DEFAULT);
  api.getMutexHandle = &Kavro_GetMutexHandle;
  api.sendCommand = &Kavro_SendCommand;
  api.recExeResult = &Kavro_RecExeResult;
#endif
  return true;
}

const char* LockWord(int rc) {
  switch (rc) {
    case 0: return "owned";
    case EOWNERDEAD: return "abandoned";
    case EBUSY: return "busy";
    default: return "failed";
  }
}

void SayLock(const char* step, int rc, pthread_mutex_t* mutex) {
  // A lock handed over from a dead holder is made consistent, as the header
  // asks of every application, so that it stays usable.
  if (rc == EOWNERDEAD) pthread_mutex_consistent(mutex);
  if (rc == 0 || rc == EOWNERDEAD || rc == EBUSY) {
    Say("%s %s", step, LockWord(rc));
  } else {
    Say("%s failed %d", step, rc);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Api api;
#ifndef KAVTEST_CLIENT_DLOPEN
  bool loaded = Load(api);
#else
  bool loaded = false;
#endif
  auto mutex = [&] {
    return static_cast<pthread_mutex_t*>(api.getMutexHandle != nullptr ? api.getMutexHandle() : nullptr);
  };

  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const bool needsLibrary = step != "start" && step != "load" && step != "wait" && step != "hang";
    if (needsLibrary && !loaded) {
      Say("%s: library not loaded", step.c_str());
      return 3;
    }
    if (step == "start") {
      Say("at start");
      kavtest::child::AwaitStart();
      Say("started");
    } else if (step == "load") {
#ifdef KAVTEST_CLIENT_DLOPEN
      loaded = Load(api);
      if (!loaded) return 3;
#endif
      Say("load ok");
    } else if (step == "handle") {
      Say("handle %s", mutex() != nullptr ? "set" : "null");
    } else if (step == "send") {
      Say("send %d", api.sendCommand(0x0204, 0, 0));
    } else if (step == "result") {
      uint16_t code = 0, value = 0;
      Say("result %d", api.recExeResult(&code, &value));
    } else if (step == "checkkey") {
      if (api.checkKey == nullptr) {
        Say("checkkey missing");
      } else {
        uint32_t key = 0;
        Say("checkkey %d", api.checkKey(&key));
      }
    } else if (step == "init") {
      Say("init %d", api.initKavro46 != nullptr ? api.initKavro46(0) : -99);
    } else if (step == "capture") {
      uint8_t image[1000];
      std::memset(image, 0xEE, sizeof image);
      const int32_t rc = api.recPLImage != nullptr ? api.recPLImage(image, sizeof image, 0) : -99;
      bool intact = true;
      for (std::size_t i = 0; i < sizeof image; ++i) intact = intact && image[i] == static_cast<uint8_t>(i);
      Say("capture %d %s", rc, intact ? "intact" : "wrong");
    } else if (step == "lock" || step == "trylock") {
      pthread_mutex_t* m = mutex();
      if (m == nullptr) {
        Say("%s failed no-handle", step.c_str());
      } else {
        SayLock(step.c_str(), step == "lock" ? pthread_mutex_lock(m) : pthread_mutex_trylock(m), m);
      }
    } else if (step == "unlock") {
      pthread_mutex_t* m = mutex();
      Say("unlock %d", m != nullptr ? pthread_mutex_unlock(m) : -1);
    } else if (step == "wait") {
      Say("wait");
      std::string line;
      kavtest::child::ReadCommand(line);
    } else if (step == "hang") {
      Say("hang");
      for (;;) pause();
    } else if (step == "transport") {
      void* transport = dlopen("libKavUSB20.so", RTLD_NOW | RTLD_NOLOAD);
      Say("transport %s", transport != nullptr ? "loaded" : "released");
      if (transport != nullptr) dlclose(transport);
    } else if (step == "fork-exit") {
      const pid_t pid = fork();
      if (pid == 0) std::exit(0);  // a normal exit: the unload notification runs
      int status = -1;
      if (pid > 0) waitpid(pid, &status, 0);
      Say("fork-exit %d", status);
    } else {
      Say("unknown step %s", step.c_str());
      return 2;
    }
  }
  return 0;
}
