// Speech through the JAWS screen reader, when it runs: its sentences then
// queue in the user's own screen reader instead of sounding over it.
#pragma once

namespace voltiphon {

// Whether JAWS runs: its main window (class JFWUI2) exists. Cheap, asked when a sentence is due.
bool JawsRunning();

// Hands `text` to JAWS's automation object (FreedomSci.JawsApi, SayString, flush FALSE) through
// IDispatch; true when JAWS took it, false on any failure (not running, not registered, refused,
// gone). Called on the program's one (COM STA) thread. Never blocks beyond a bound of about 2 s:
// the exchange with JAWS runs on a thread of its own, in an apartment of its own that keeps JAWS's
// object from one sentence to the next (a new one after a failure, or for a new JAWS window), and
// one still hung then is left to itself; while it hangs, later calls give up at once.
bool JawsSay(const wchar_t* text);

}  // namespace voltiphon
