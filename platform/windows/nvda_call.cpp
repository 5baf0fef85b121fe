#include "platform/windows/nvda_call.h"

#include <rpc.h>

namespace voltiphon {

struct NvdaLine {
    LONG owners;  // the caller and the worker thread: the last to let go frees it
    HANDLE thread;
    HANDLE request;  // set by the caller: a call, or the line's end, is due
    HANDLE done;     // set by the thread: the call has ended
    RPC_BINDING_HANDLE binding;
    NvdaProcedure procedure;
    wchar_t* text;  // the call's copy, freed by the thread when it ends
    unsigned long result;
    DWORD status;
    bool pending;  // a call was handed over and has not been seen to end
    bool closed;
};

namespace {

void Release(NvdaLine* line) {
    if (::InterlockedDecrement(&line->owners) != 0) return;
    if (line->binding != nullptr) ::RpcBindingFree(&line->binding);
    if (line->request != nullptr) ::CloseHandle(line->request);
    if (line->done != nullptr) ::CloseHandle(line->done);
    ::HeapFree(::GetProcessHeap(), 0, line);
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
DWORD voltiphon_guarded_call(void (*routine)(NvdaLine*), NvdaLine* line);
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

// x86_64: voltiphon_guarded_call(routine, line) calls routine(line) and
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

void Run(NvdaLine* line) { line->result = line->procedure(line->binding, line->text); }

// Makes each call handed over, one at a time, until the line is closed;
// between calls it sleeps on the request event: no wakeup while idle.
DWORD WINAPI Work(void* argument) {
    NvdaLine* line = static_cast<NvdaLine*>(argument);
    while (::WaitForSingleObject(line->request, INFINITE) == WAIT_OBJECT_0 && !line->closed) {
        const DWORD exception = voltiphon_guarded_call(Run, line);
        line->status = exception != 0 ? exception : line->result;
        ::HeapFree(::GetProcessHeap(), 0, line->text);
        line->text = nullptr;
        ::SetEvent(line->done);
    }
    Release(line);
    return 0;
}

bool Ended(NvdaLine* line, DWORD waited, unsigned long& status) {
    if (waited != WAIT_OBJECT_0) return false;
    line->pending = false;
    status = line->status;
    return true;
}

}  // namespace

NvdaLine* OpenNvdaLine(const wchar_t* endpoint) {
    auto* line = static_cast<NvdaLine*>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(NvdaLine)));
    if (line == nullptr) return nullptr;
    line->owners = 2;
    line->request = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    line->done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    RPC_WSTR binding = nullptr;
    if (::RpcStringBindingComposeW(nullptr, reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(L"ncalrpc")),
                                   nullptr, reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(endpoint)),
                                   nullptr, &binding) == RPC_S_OK) {
        ::RpcBindingFromStringBindingW(binding, &line->binding);
        ::RpcStringFreeW(&binding);
    }
    if (line->binding != nullptr && line->request != nullptr && line->done != nullptr)
        line->thread = ::CreateThread(nullptr, 0, Work, line, 0, nullptr);
    if (line->thread == nullptr) {
        line->owners = 1;
        Release(line);
        return nullptr;
    }
    return line;
}

bool CallNvda(NvdaLine* line, NvdaProcedure procedure, const wchar_t* text, DWORD bound_ms,
              unsigned long& status) {
    if (text != nullptr) {
        const SIZE_T size = (::lstrlenW(text) + 1) * sizeof(wchar_t);
        line->text = static_cast<wchar_t*>(::HeapAlloc(::GetProcessHeap(), 0, size));
        if (line->text == nullptr) return false;
        ::lstrcpyW(line->text, text);
    }
    line->procedure = procedure;
    line->pending = true;
    // Wakes the thread and waits in one step.
    return Ended(line, ::SignalObjectAndWait(line->request, line->done, bound_ms, FALSE), status);
}

bool WaitNvdaCall(NvdaLine* line, DWORD bound_ms, unsigned long& status) {
    return Ended(line, ::WaitForSingleObject(line->done, bound_ms), status);
}

void CloseNvdaLine(NvdaLine* line) {
    if (line->pending) ::RpcCancelThreadEx(line->thread, 0);
    line->closed = true;
    ::SetEvent(line->request);
    ::CloseHandle(line->thread);
    Release(line);
}

}  // namespace voltiphon
