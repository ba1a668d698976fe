// Calling the transport's four entry points.
//
// The transport's header declares them __cdecl, where the caller takes the
// arguments off the stack after the call. A transport library for 32-bit
// x86 may just as well have been built __stdcall, the usual convention of
// Windows DLLs, where the callee takes them off itself; called as __cdecl,
// every such call would leave the stack pointer moved by the size of the
// arguments. So on 32-bit x86 each call goes through a small shim that puts
// the stack pointer back after the call, and either convention works. Every
// other target has a single calling convention and calls directly.
//
// The core calls the transport only through CallTransport.
#pragma once

#include <cstdint>

#include "kavusb20.h"

namespace kav {

#if defined(__i386__)

// Pushes the four argument words and calls entry, then restores the stack
// pointer it had before the pushes, whatever the callee popped. An entry
// point with fewer arguments ignores the words after its own. The 32-bit
// result comes back in EAX under both conventions.
extern "C" std::int32_t KavCallTransportEntry(const void* entry, std::uint32_t a, std::uint32_t b,
                                               std::uint32_t c, std::uint32_t d)
    __asm__("kav_call_transport_entry");

namespace transport_call {
inline std::uint32_t Word(std::int32_t value) { return static_cast<std::uint32_t>(value); }
inline std::uint32_t Word(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}
template <class Fn>
const void* Entry(Fn entry) {
  return reinterpret_cast<const void*>(entry);
}
}  // namespace transport_call

inline std::int32_t CallTransport(Ex_ReadData_fn entry, std::int32_t pipe, void* dst, std::int32_t length,
                                  std::int32_t timeoutMs) {
  using namespace transport_call;
  return KavCallTransportEntry(Entry(entry), Word(pipe), Word(dst), Word(length), Word(timeoutMs));
}
inline std::int32_t CallTransport(Ex_WriteData_fn entry, std::int32_t pipe, const void* src,
                                  std::int32_t length, std::int32_t timeoutMs) {
  using namespace transport_call;
  return KavCallTransportEntry(Entry(entry), Word(pipe), Word(src), Word(length), Word(timeoutMs));
}
inline std::int32_t CallTransport(Ex_Vender_ScanOrPrint_fn entry, std::int32_t request, std::int32_t value) {
  using namespace transport_call;
  return KavCallTransportEntry(Entry(entry), Word(request), Word(value), 0, 0);
}
inline std::int32_t CallTransport(Ex_Vender_Read_fn entry, std::uint8_t* status) {
  using namespace transport_call;
  return KavCallTransportEntry(Entry(entry), Word(status), 0, 0, 0);
}

#else

inline std::int32_t CallTransport(Ex_ReadData_fn entry, std::int32_t pipe, void* dst, std::int32_t length,
                                  std::int32_t timeoutMs) {
  return entry(pipe, dst, length, timeoutMs);
}
inline std::int32_t CallTransport(Ex_WriteData_fn entry, std::int32_t pipe, const void* src,
                                  std::int32_t length, std::int32_t timeoutMs) {
  return entry(pipe, src, length, timeoutMs);
}
inline std::int32_t CallTransport(Ex_Vender_ScanOrPrint_fn entry, std::int32_t request, std::int32_t value) {
  return entry(request, value);
}
inline std::int32_t CallTransport(Ex_Vender_Read_fn entry, std::uint8_t* status) { return entry(status); }

#endif

}  // namespace kav
