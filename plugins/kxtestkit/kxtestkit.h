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
//   Options "fail-init" and "fail-preflight" = "1" make those steps fail.
// - "kxtest.exporter" writes one line per frame ("vide 0.04 0.04 4") to the
//   file of its destination URL, which appears only once complete.
#pragma once

#include "kx/component.h"

namespace kxtestkit {

void register_test_components();

} // namespace kxtestkit
