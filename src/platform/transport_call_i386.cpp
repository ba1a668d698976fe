// The call shim of transport_call.h, for 32-bit x86 only.
//
// It keeps the caller's stack pointer in EBP, which both conventions
// preserve, so that after the call it does not matter whether the callee
// popped its arguments (__stdcall) or left them (__cdecl). The arguments are
// pushed onto a 16-byte aligned stack, as the System V i386 ABI wants at a
// call; Windows asks only for 4 bytes.
#include "platform/transport_call.h"

#if defined(__i386__)

#if defined(__ELF__)
#define KAV_SHIM_SYMBOL_TYPE                   \
  ".hidden kav_call_transport_entry\n"         \
  ".type kav_call_transport_entry, @function\n"
#define KAV_SHIM_SYMBOL_SIZE ".size kav_call_transport_entry, .-kav_call_transport_entry\n"
#else
#define KAV_SHIM_SYMBOL_TYPE ""
#define KAV_SHIM_SYMBOL_SIZE ""
#endif

// Stack on entry: 4(%esp) entry, 8..20(%esp) the four argument words.
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl kav_call_transport_entry\n"
    KAV_SHIM_SYMBOL_TYPE
    "kav_call_transport_entry:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  andl $-16, %esp\n"
    "  pushl 24(%ebp)\n"
    "  pushl 20(%ebp)\n"
    "  pushl 16(%ebp)\n"
    "  pushl 12(%ebp)\n"
    "  call *8(%ebp)\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n"
    KAV_SHIM_SYMBOL_SIZE);

#endif
