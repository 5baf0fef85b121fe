// Speech through the JAWS screen reader, when it runs: its sentences then
// queue in the user's own screen reader instead of sounding over it.
#pragma once

namespace voltiphon {

// Whether JAWS runs: its main window (class JFWUI2) exists. Cheap, asked when a sentence is due.
bool JawsRunning();

// Hands `text` to JAWS's automation object (FreedomSci.JawsApi, SayString, flush FALSE) through
// IDispatch, on the calling (COM STA) thread; true when JAWS took it, false on any failure
// (not running, not registered, refused, gone). Never blocks beyond a bound of about 2 s: a call
// still hung then is left to itself, and while it is, later calls give up at once.
bool JawsSay(const wchar_t* text);

}  // namespace voltiphon
