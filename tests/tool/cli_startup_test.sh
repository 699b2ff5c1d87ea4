#!/usr/bin/env bash
# The mxencode command end to end: a job on WAV or Y4M files, and the plugin
# listing, load no FFmpeg library and no plugin module once the modules'
# descriptions are cached; a FLAC job loads the module that encodes it.
source "$(dirname "$0")/cli_lib.sh" "$1"

fail() { echo "FAIL $1"; failures=$((failures + 1)); }

# A private temporary folder of this test's own, so the cache starts empty.
export XDG_RUNTIME_DIR="$WORK/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# loaded NAME COMMAND...: runs the command under the dynamic loader's trace
# and leaves the libraries it loaded, one path a line, in loaded.txt.
loaded() {
  local name="$1"
  shift
  check "$name" 0 env LD_DEBUG=libs "$@"
  sed -n 's/.*calling init: //p' err.txt | sort -u > loaded.txt
}
expect_no_ffmpeg() { # expect_no_ffmpeg NAME
  if grep -E '/lib(avcodec|avformat|avutil|swresample|swscale)[.-]|/mxencode-plugins/' loaded.txt > ffmpeg.txt; then
    fail "$1 loaded: $(tr '\n' ' ' < ffmpeg.txt)"
  fi
}

check "first listing (describes the modules' plugins)" 0 "$MXENCODE" plugins
cp out.txt first-listing.txt
loaded "listing from the cache" "$MXENCODE" plugins
expect_no_ffmpeg "the listing"
cmp -s out.txt first-listing.txt || fail "the listing from the cache differs from the first: $(diff first-listing.txt out.txt | head -5)"
loaded "WAV copy" "$MXENCODE" transcode tone.wav copy.wav --quiet
expect_no_ffmpeg "the WAV copy"
cmp -s tone.wav copy.wav || fail "the WAV copy differs from its input"
loaded "Y4M copy" "$MXENCODE" transcode bars.y4m copy.y4m --quiet
expect_no_ffmpeg "the Y4M copy"
cmp -s bars.y4m copy.y4m || fail "the Y4M copy differs from its input"

# The check sees a module when one is loaded.
if grep -q '^media/dsp/encoder/flac ' first-listing.txt; then
  loaded "WAV to FLAC" "$MXENCODE" transcode tone.wav tone.flac --quiet
  grep -q '/mxencode-plugins/mxav\.so$' loaded.txt || fail "the FLAC job did not load the container and codec module"
  grep -q '/libavcodec\.so' loaded.txt || fail "the FLAC job did not load libavcodec"
fi

finish
