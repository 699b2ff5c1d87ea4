// Whether an Ogg file ends where its streams end. libavformat's Ogg demuxer
// takes the last whole page for the end of the file, so a file cut inside its
// last page reads as a shorter, intact one.
#pragma once

extern "C" {
#include <libavformat/avio.h>
}

namespace mxav {

// True when the seekable `pb` ends with a whole Ogg page that closes its
// logical stream; false when the last page is cut short or no page closes
// there. The read position is left anywhere.
bool ogg_ends_with_last_page(AVIOContext* pb);

} // namespace mxav
