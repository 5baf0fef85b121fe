// What reached the audio output, and what it should have been: ALSA's file
// plugin records every opening of the default device in its own file, and
// a fresh espeak-ng engine gives the reference synthesis.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace voltiphon::test {

using Samples = std::vector<std::int16_t>;

constexpr int kRate = 22050;  // espeak-ng's rate, and the format the capture fixes

// Writes home/.asoundrc so that ALSA's default device records S16_LE,
// 22050 Hz, mono into `capture`, then capture.0001, capture.0002, ...
void WriteAlsaCapture(const std::string& home, const std::string& capture);

// The environment that sends sound there: HOME, and a PulseAudio server
// that does not exist so that pcaudiolib falls back to ALSA.
std::vector<std::string> CaptureEnvironment(const std::string& home);

// Every recorded file, in the order the device was opened.
std::vector<Samples> ReadCaptures(const std::string& capture);

// espeak-ng's synthesis of each text, with the voice of that name (English
// unless told), in order, by a fresh
// engine in a child process: the engine carries a little pitch flutter from
// one text to the next, so the same texts in the same order give the same
// samples only from the same start.
std::vector<Samples> Synthesise(const std::vector<std::string>& texts, const char* voice = "en");

// A sine of hz for ms (by its zero crossings, within 1 per cent and 1 ms),
// loud enough, and faded in and out so that it does not click.
testing::AssertionResult IsTone(const Samples& samples, double hz, double ms);
// The low-charge tone: 440 Hz for 125 ms.
testing::AssertionResult IsLowChargeTone(const Samples& samples);

}  // namespace voltiphon::test
