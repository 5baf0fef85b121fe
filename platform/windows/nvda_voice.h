// Speech through the NVDA screen reader, when it runs, through its
// controller interface: the sentences then queue behind NVDA's own speech
// instead of sounding over it.
#pragma once

namespace voltiphon {

// Whether NVDA runs: its main window (class wxWindowClassNR, title NVDA)
// exists, and is not one whose NVDA failed a call in the last minute. Cheap,
// asked when a sentence is due.
bool NvdaRunning();

// Hands `text` to NVDA, queued behind what it is saying, and returns once
// NVDA has said it: true then, false when NVDA failed (not running, gone in
// the middle, refusing, or not answering within 2 s). A sentence waits as
// long as NVDA answers, up to three minutes. An empty text waits only for
// what NVDA says before it (an NVDA older than 2024.1 cannot tell: then it
// returns at once).
bool NvdaSay(const wchar_t* text);

}  // namespace voltiphon
