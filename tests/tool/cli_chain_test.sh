#!/usr/bin/env bash
# mxencode chain over the test components: chains run into files, settings
# documents written and read back, refused options, failing and stalling
# components, and usage errors. $1 is the command with the test components
# compiled in, $2 the command itself.
HOST="$1"
source "$(dirname "$0")/cli_lib.sh" "$2"
C="$WORK/components"

describe() { # describe FOLDER NAME TYPE MEDIA SUBTYPE IMPLEMENTATION OPTIONS [EXTRA]
  mkdir -p "$C/$1"
  printf '<component><name>%s</name><type>%s</type><media>%s</media><subType>%s</subType><implementation>%s</implementation>%s</component>\n' \
    "$2" "$3" "$4" "$5" "$6" "${8:-}" > "$C/$1/info.xml"
  printf '<options>%s</options>\n' "$7" > "$C/$1/options.tix"
}
PASS_OPTIONS='<option id="Pass_Mode" type="string" default="copy"><item value="copy" title="Copy"/><item value="share" title="Share"/></option><option id="fail-run" type="bool" default="0"/><option id="stall" type="bool" default="0"/><option id="analysis" type="bool" default="0"/>'
describe a-importer "Test importer" importer movie kxim kxtest.importer "" "<priority>10</priority><suffix>kxm</suffix>"
describe b-pass "Test pass" filter video kxps kxtest.pass "$PASS_OPTIONS"
describe c-ftim "Time range" filter any ftim kxtest.pass ""
describe d-vtro "Video intro" filter video vtro kxtest.pass ""
describe e-atro "Audio intro" filter audio atro kxtest.pass ""
describe g-venc "Video encoder" encoder video kxve kxtest.pass '<option id="passes" type="int" min="1" max="2" default="1"/>'
describe k-exporter "Test exporter" exporter movie kxex kxtest.exporter ""
printf 'kxtest-media\nduration 2\nvideo 25\naudio 10\ntimecode 10:00:00:00@25\n' > "a#1.kxm"
cp "a#1.kxm" clip.kxm

CHAIN=("$HOST" chain --component-dir "$C" --poll-interval 0.01)

check "a chain" 0 "${CHAIN[@]}" --main "a#1.kxm" --video-filter kxps:Pass_Mode=share --exporter kxex res.txt
grep -qF "wrote res.txt: 2 seconds, 2 tracks, in 1 pass" out.txt || { echo "FAIL a chain: no summary"; cat out.txt; failures=$((failures + 1)); }
[ "$(wc -l < "$WORK/res.txt" 2>/dev/null)" = 70 ] || { echo "FAIL a chain: res.txt is not 70 frames"; failures=$((failures + 1)); }

check "an existing output" 1 "${CHAIN[@]}" --main "a#1.kxm" --exporter kxex res.txt
expect_text "an existing output" "OUT 'res.txt' exists (use --force to overwrite it)"
check "forced" 0 "${CHAIN[@]}" --main "a#1.kxm" --exporter kxex res.txt --force --quiet
expect_silent "forced"

check "two passes" 0 "${CHAIN[@]}" --main "a#1.kxm" --video-encoder kxve --exporter kxex two.txt --passes 2 --dot d
grep -qF "wrote two.txt: 2 seconds, 2 tracks, in 2 passes" out.txt || { echo "FAIL two passes: no summary of two passes"; cat out.txt; failures=$((failures + 1)); }
MXENCODE_DEBUG_DIR="$WORK" check "drawings" 0 "${CHAIN[@]}" --main clip.kxm --video-encoder kxve --exporter kxex two-d.txt --passes 2 --dot d --quiet
[ -f "$WORK/d_pass_1.dot" ] && [ -f "$WORK/d_pass_2.dot" ] || { echo "FAIL drawings: no d_pass_1.dot and d_pass_2.dot"; failures=$((failures + 1)); }

check "settings out" 0 "${CHAIN[@]}" --main "a#1.kxm" --in 0.5 --out -0.5 --intro clip.kxm --video-filter kxps \
  --exporter kxex s1.txt --meta title=T --settings-out job.xml --quiet
grep -qF '<option name="start-time" value="0.5"/>' job.xml && grep -qF '<option name="end-time" value="1.5"/>' job.xml ||
  { echo "FAIL settings out: no time range"; cat job.xml; failures=$((failures + 1)); }
if grep -qF "$WORK" job.xml; then echo "FAIL settings out: a URL in the document"; failures=$((failures + 1)); fi
check "settings in" 0 "${CHAIN[@]}" --settings job.xml --main "a#1.kxm" --intro clip.kxm s2.txt --settings-out job2.xml --quiet
cmp -s job.xml job2.xml || { echo "FAIL settings in: another document"; diff job.xml job2.xml; failures=$((failures + 1)); }
# Frames of the two media arrive in either order.
cmp -s <(sort s1.txt) <(sort s2.txt) || { echo "FAIL settings in: another output"; failures=$((failures + 1)); }

check "settings only" 0 "${CHAIN[@]}" --main "a#1.kxm" --in 10:00:00:10 --video-filter kxps --settings-out tc.xml
# Timecode points are counted in single precision.
grep -qF '<option name="start-time" value="0.4000000059604645"/>' tc.xml || { echo "FAIL settings only: no timecode start"; failures=$((failures + 1)); }

check "unfilled placeholder" 1 "${CHAIN[@]}" --settings job.xml --main "a#1.kxm" s3.txt
expect_text "unfilled placeholder" "Placeholder !INTRO! of settings document job.xml"
printf '<job><importer></job>\n' > bad.xml
check "malformed document" 1 "${CHAIN[@]}" --settings bad.xml --main "a#1.kxm" s3.txt
expect_text "malformed document" "cannot parse XML 'bad.xml' (line "
check "refused value" 1 "${CHAIN[@]}" --main "a#1.kxm" --video-filter kxps:Pass_Mode=bogus --exporter kxex r.txt
expect_text "refused value" "option 'Pass_Mode' of kxps refuses 'bogus'"
check "unknown option" 1 "${CHAIN[@]}" --main "a#1.kxm" --video-filter kxps:speed=2 --exporter kxex r.txt
expect_text "unknown option" "component kxps has no option 'speed'"
check "unknown component" 1 "${CHAIN[@]}" --main "a#1.kxm" --video-filter nope --exporter kxex r.txt
expect_text "unknown component" "Failed to find info for 'conv':'nope'"
check "no importer" 1 "${CHAIN[@]}" --main job.xml --exporter kxex r.txt
expect_text "no importer" "no importer accepts 'job.xml'"
check "failing component" 1 "${CHAIN[@]}" --main "a#1.kxm" --video-filter kxps:fail-run=1 --exporter kxex r.txt
expect_text "failing component" "component 'Test pass' (conv:kxps) failed while running: run refused"
check "stalled chain" 1 "${CHAIN[@]}" --main "a#1.kxm" --video-filter kxps:stall=1 --stall-time 0.2 --exporter kxex r.txt
expect_text "stalled chain" "The chain stalled in pass 1: no progress for 0.2 seconds"
[ -e r.txt ] && { echo "FAIL: a failed chain left r.txt"; failures=$((failures + 1)); }
[ -e two.txt ] && [ -e s1.txt ] || { echo "FAIL: outputs missing"; failures=$((failures + 1)); }

check "missing component folder" 1 "$HOST" chain --component-dir "$WORK/none" --main "a#1.kxm" --exporter kxex r.txt
expect_text "missing component folder" "$WORK/none"
mkdir -p "$C/z-broken" && printf '<component><name>Z</name><type>filter</type><media>video</media><subType>zzzz</subType><implementation>kxtest.pass</implementation></component>\n' > "$C/z-broken/info.xml"
printf '<options><option id="a"</options>\n' > "$C/z-broken/options.tix"
check "bad option file" 1 "${CHAIN[@]}" --main "a#1.kxm" --exporter kxex r.txt
expect_text "bad option file" "z-broken/options.tix"
rm -rf "$C/z-broken"

check "no main" 2 "${CHAIN[@]}" --exporter kxex r.txt
expect_text "no main" "chain: --main IN is required"
check "three passes" 2 "${CHAIN[@]}" --main "a#1.kxm" --exporter kxex r.txt --passes 3
check "the command's help" 0 "$MXENCODE" chain --help
grep -qF "usage: mxencode chain --main IN" out.txt || { echo "FAIL the command's help"; failures=$((failures + 1)); }
check "the command's usage error" 2 "$MXENCODE" chain --bogus
finish
