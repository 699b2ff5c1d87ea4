// Where a RIFF file (AVI) declares its first RIFF chunk to end. libavformat's
// AVI demuxer reads what data there is, so a file cut between two chunks of
// its movie list reads as a shorter, intact one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mxav {

// The byte just past the RIFF chunk that starts `head` (its first `size`
// bytes): 8 plus the chunk's size. -1 when `head` is no RIFF header or the
// size is left open (0 or all ones, as writers of a stream leave it). An AVI
// file over 1 GB goes on with further RIFF chunks after this one.
int64_t riff_chunk_end(const uint8_t* head, std::size_t size);

} // namespace mxav
