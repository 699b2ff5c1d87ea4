/*
 * Collects the tracks whose media code equals the given one, in stored order; no match gives an
 * empty vector.
 */
#include "kx/movie_info.h"

namespace KX::CM {

std::vector<RPtr<RTrackInfo>> RMovieInfo::getTracksForMedia(uint32_t media) const
{
    std::vector<RPtr<RTrackInfo>> found;
    for (const auto& track : tracks_)
        if (track->getMedia() == media)
            found.push_back(track);
    return found;
}

} // namespace KX::CM
