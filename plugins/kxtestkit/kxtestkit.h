// Test components of the legacy framework, registered under their
// implementation names:
//
// - "kxtest.importer" reads a test source, a text file:
//       kxtest-media
//       duration 2.0
//       video 25          (frames per second; optional)
//       audio 10          (packets per second; optional)
//       timecode 10:00:00:00@25   (the video track's start timecode; optional)
//   and sends one frame per period on each out queue of its media. Option
//   "fail-at" (seconds) makes it fail once it reaches that time.
// - "kxtest.pass" passes every frame of its inputs to its outputs. Option
//   "analysis" = "1" makes it analyse: it registers a multi-pass object under
//   its component name and marks it done when a pass has seen the whole input.
//   Options "fail-init" and "fail-preflight" = "1" make those steps fail;
//   "fail-run" = "1" makes it fail after its first frame; "stall" = "1" makes
//   it take one frame and then wait, reporting nothing, until it is stopped.
//   "passes" = "2" is "analysis" = "1". "analysis" = "never" registers the object and never marks it done. An
//   analysing pass writes "<name>.stats" into the run's work directory and,
//   once the analysis is done, fails when that file is missing.
// - "kxtest.broken-importer" raises from init, the step before it is tried.
// - "kxtest.unloadable" has a factory that makes no component.
// - "kxtest.exporter" writes one line per frame ("vide 0.04 0.04 4") to the
//   file of its destination URL, which appears only once complete.
#pragma once

#include "kx/component.h"

#include <string>

namespace kxtestkit {

void register_test_components();

// The work directory of the last multi-pass run a test pass filter took part
// in ("" before any).
std::string last_work_directory();

} // namespace kxtestkit
