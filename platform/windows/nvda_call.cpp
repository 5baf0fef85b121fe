#include "platform/windows/nvda_call.h"

#include <rpc.h>

namespace voltiphon {

struct NvdaCall {
    LONG owners;  // the caller and the worker thread: the last to let go frees it
    HANDLE thread;
    RPC_BINDING_HANDLE binding;
    NvdaProcedure procedure;
    unsigned long result;
    bool has_text;
    wchar_t text[1];  // as long as the text given, its terminating zero included
};

namespace {

void Release(NvdaCall* call) {
    if (::InterlockedDecrement(&call->owners) != 0) return;
    ::RpcBindingFree(&call->binding);
    ::HeapFree(::GetProcessHeap(), 0, call);
}

}  // namespace

// The RPC runtime's allocator for the stubs, which pass nothing that needs it.
extern "C" void* __RPC_USER midl_user_allocate(SIZE_T size) {
    return ::HeapAlloc(::GetProcessHeap(), 0, size);
}
extern "C" void __RPC_USER midl_user_free(void* block) { ::HeapFree(::GetProcessHeap(), 0, block); }

// The stubs report a failed call by raising an exception, and GCC has no
// __try: so the call runs inside a routine of our own whose exception
// handler, for an exception that RPC's own filter lets a caller handle,
// unwinds to the routine's end (running the handlers of the frames in
// between, which free what the RPC runtime held) and returns the code.
// Fatal exceptions (an access violation) go on to end the program, as they
// would past an RPC exception block.
extern "C" {
DWORD voltiphon_guarded_call(void (*routine)(NvdaCall*), NvdaCall* call);
void voltiphon_guarded_call_end();

EXCEPTION_DISPOSITION voltiphon_guarded_call_handler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                     DISPATCHER_CONTEXT* dispatch) {
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0 ||
        ::I_RpcExceptionFilter(record->ExceptionCode) != EXCEPTION_EXECUTE_HANDLER)
        return ExceptionContinueSearch;
    ::RtlUnwindEx(frame, reinterpret_cast<void*>(&voltiphon_guarded_call_end), record,
                  reinterpret_cast<void*>(static_cast<ULONG_PTR>(record->ExceptionCode)), context,
                  dispatch->HistoryTable);
    return ExceptionContinueSearch;  // not reached: the unwind resumes at the end
}
}

// x86_64: voltiphon_guarded_call(routine, call) calls routine(call) and
// returns 0; an exception its handler takes returns the exception's code
// instead, at voltiphon_guarded_call_end.
asm(R"(
    .text
    .p2align 4
    .globl voltiphon_guarded_call
    .def voltiphon_guarded_call; .scl 2; .type 32; .endef
    .seh_proc voltiphon_guarded_call
voltiphon_guarded_call:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_handler voltiphon_guarded_call_handler, @except
    .seh_endprologue
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    xorl %eax, %eax
    .globl voltiphon_guarded_call_end
voltiphon_guarded_call_end:
    nop
    addq $40, %rsp
    ret
    .seh_endproc
)");

namespace {

void Run(NvdaCall* call) {
    call->result = call->procedure(call->binding, call->has_text ? call->text : nullptr);
}

DWORD WINAPI Work(void* argument) {
    NvdaCall* call = static_cast<NvdaCall*>(argument);
    const DWORD exception = voltiphon_guarded_call(Run, call);
    const DWORD status = exception != 0 ? exception : call->result;
    Release(call);
    return status;
}

}  // namespace

NvdaCall* StartNvdaCall(const wchar_t* endpoint, NvdaProcedure procedure, const wchar_t* text) {
    const SIZE_T length = text != nullptr ? ::lstrlenW(text) : 0;
    auto* call = static_cast<NvdaCall*>(
        ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(NvdaCall) + length * sizeof(wchar_t)));
    if (call == nullptr) return nullptr;
    call->owners = 2;
    call->procedure = procedure;
    call->has_text = text != nullptr;
    if (text != nullptr) ::lstrcpyW(call->text, text);
    RPC_WSTR binding = nullptr;
    if (::RpcStringBindingComposeW(nullptr, reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(L"ncalrpc")),
                                   nullptr, reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(endpoint)),
                                   nullptr, &binding) == RPC_S_OK) {
        ::RpcBindingFromStringBindingW(binding, &call->binding);
        ::RpcStringFreeW(&binding);
    }
    if (call->binding != nullptr) call->thread = ::CreateThread(nullptr, 0, Work, call, 0, nullptr);
    if (call->thread == nullptr) {
        call->owners = 1;
        Release(call);
        return nullptr;
    }
    return call;
}

bool WaitNvdaCall(NvdaCall* call, DWORD bound_ms, unsigned long& status) {
    DWORD code = 0;
    if (::WaitForSingleObject(call->thread, bound_ms) != WAIT_OBJECT_0 ||
        !::GetExitCodeThread(call->thread, &code))
        return false;
    status = code;
    return true;
}

void EndNvdaCall(NvdaCall* call) {
    if (::WaitForSingleObject(call->thread, 0) != WAIT_OBJECT_0) ::RpcCancelThreadEx(call->thread, 0);
    ::CloseHandle(call->thread);
    Release(call);
}

}  // namespace voltiphon
