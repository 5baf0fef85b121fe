// One call of NVDA's controller interface on a worker thread of its own,
// so that the caller can give up a call that hangs, and so that the RPC
// failures that the stubs raise as exceptions end the call, not the program.
#pragma once

#include <windows.h>

namespace voltiphon {

// A procedure of the interface with its arguments bound: it calls the
// stub, with `text` where the procedure takes one, and returns its result.
using NvdaProcedure = unsigned long (*)(void* binding, const wchar_t* text);

struct NvdaCall;

// Binds to `endpoint` (NvdaCtlr.<session>.<desktop>) and starts
// `procedure` with a copy of `text` (which may be null) on a new thread.
// Null when that could not be done.
NvdaCall* StartNvdaCall(const wchar_t* endpoint, NvdaProcedure procedure, const wchar_t* text);

// Waits up to `bound_ms` for the call to end. True when it has, with its
// status: the procedure's result, or the code of the exception (an RPC
// failure such as RPC_S_SERVER_UNAVAILABLE) that ended it.
bool WaitNvdaCall(NvdaCall* call, DWORD bound_ms, unsigned long& status);

// Lets the call go: one still running is cancelled, and its thread frees
// what it used when it ends, whenever that is.
void EndNvdaCall(NvdaCall* call);

}  // namespace voltiphon
