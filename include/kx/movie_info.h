// What an importer found in a source, or an exporter wrote: its duration and
// its tracks.
#pragma once

#include "kx/export.h"
#include "kx/ptr.h"
#include "kx/string.h"

#include "mxbase/timecode.h"

#include <cstdint>
#include <vector>

namespace KX::CM {

class KX_API RTrackInfo : public RObject {
public:
    RTrackInfo(uint32_t media, uint32_t codec) : media_(media), codec_(codec) {}
    // "vide", "audi"...
    uint32_t getMedia() const noexcept { return media_; }
    uint32_t getCodec() const noexcept { return codec_; }
    // A video track's start timecode; mode 1 (none) when the source has none.
    const mxbase::timecode& getTimecode() const noexcept { return timecode_; }
    void setTimecode(const mxbase::timecode& timecode) { timecode_ = timecode; }

private:
    uint32_t media_;
    uint32_t codec_;
    mxbase::timecode timecode_;
};

class KX_API RMovieInfo : public RObject {
public:
    // Seconds; 0 when unknown.
    double getDuration() const noexcept { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }
    void addTrack(RPtr<RTrackInfo> track) { tracks_.push_back(std::move(track)); }
    const std::vector<RPtr<RTrackInfo>>& getTracks() const noexcept { return tracks_; }
    // The tracks of one media code, in track order.
    std::vector<RPtr<RTrackInfo>> getTracksForMedia(uint32_t media) const;
    CString getURL() const { return url_; }
    void setURL(const CString& url) { url_ = url; }

private:
    double duration_ = 0.0;
    std::vector<RPtr<RTrackInfo>> tracks_;
    CString url_;
};

} // namespace KX::CM
