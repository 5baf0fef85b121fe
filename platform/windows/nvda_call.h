// Calls of NVDA's controller interface on a line of its own: a binding to
// NVDA's endpoint, kept while it works so that each call goes over the
// connection the last one made, and a worker thread that makes the calls on
// it, asleep on an event between them. The caller can give up a call that
// hangs, and the RPC failures that the stubs raise as exceptions end the
// call, not the program.
#pragma once

#include <windows.h>

namespace voltiphon {

// A procedure of the interface with its arguments bound: it calls the
// stub, with `text` where the procedure takes one, and returns its result.
using NvdaProcedure = unsigned long (*)(void* binding, const wchar_t* text);

struct NvdaLine;

// Binds to `endpoint` (NvdaCtlr.<session>.<desktop>) and starts the line's
// thread. Null when that could not be done. Nothing is sent until a call.
NvdaLine* OpenNvdaLine(const wchar_t* endpoint);

// Hands `procedure` with a copy of `text` (which may be null) to the line's
// thread and waits up to `bound_ms` for it to end. True when it has, with
// its status: the procedure's result, or the code of the exception (an RPC
// failure such as RPC_S_SERVER_UNAVAILABLE) that ended it. Only on a line
// whose last call has ended.
bool CallNvda(NvdaLine* line, NvdaProcedure procedure, const wchar_t* text, DWORD bound_ms,
              unsigned long& status);

// Waits up to `bound_ms` more for a call that had not ended, as CallNvda.
bool WaitNvdaCall(NvdaLine* line, DWORD bound_ms, unsigned long& status);

// Lets the line go: a call still running is cancelled, and the thread ends
// and frees the binding when it ends, whenever that is.
void CloseNvdaLine(NvdaLine* line);

}  // namespace voltiphon
