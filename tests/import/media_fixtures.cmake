# The encoded media the import tests decode and import, made by the ffmpeg
# tool (a test package, scripts/lib.sh) once per build rather than at every
# run: each ffmpeg run takes a good part of a second to start, and the suites
# would make them again at each start. The files land in
# <build>/tests/media/<folder>/<name>; sorvane_import_tests reads them there
# (SORVANE_MEDIA_FIXTURES). Without the tool nothing is made and those tests
# skip.

set(SORVANE_MEDIA_FIXTURES "${CMAKE_CURRENT_BINARY_DIR}/media")
find_program(SORVANE_FFMPEG ffmpeg)

# sorvane_media_fixture(<folder/name> <ffmpeg inputs and outputs...>)
function(sorvane_media_fixture name)
  set(path "${SORVANE_MEDIA_FIXTURES}/${name}")
  get_filename_component(folder "${path}" DIRECTORY)
  add_custom_command(OUTPUT "${path}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND "${SORVANE_FFMPEG}" -nostdin -y -loglevel error ${ARGN} "${path}"
    DEPENDS "${CMAKE_CURRENT_LIST_FILE}"
    COMMENT "Making the test media ${name}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY SORVANE_MEDIA_FIXTURE_FILES "${path}")
endfunction()

if(SORVANE_FFMPEG AND TARGET sorvane_import_tests)
  # A tone of `seconds` at `rate`, and with a small test picture as a video track.
  set(tone3 -f lavfi -i sine=f=440:r=44100:d=3)
  set(video3 ${tone3} -f lavfi -i testsrc=s=64x48:r=10:d=3)

  # The decoder's formats and containers (tests/import/audio_decoder_test.cpp).
  sorvane_media_fixture(decoder/stereo.wav ${tone3} -ac 2)
  sorvane_media_fixture(decoder/talk.mp3 ${tone3} -c:a libmp3lame)
  sorvane_media_fixture(decoder/Talk.M4A ${tone3} -c:a aac)
  sorvane_media_fixture(decoder/alac.m4a ${tone3} -c:a alac)
  sorvane_media_fixture(decoder/talk.flac -f lavfi -i sine=f=440:r=48000:d=3)
  sorvane_media_fixture(decoder/talk.aac ${tone3} -c:a aac -f adts)
  sorvane_media_fixture(decoder/clip.mp4 ${video3} -c:v mpeg4 -c:a aac)
  sorvane_media_fixture(decoder/clip.mov ${video3} -c:v mpeg4 -c:a aac)
  sorvane_media_fixture(decoder/clip.m4v ${video3} -c:v mpeg4 -c:a aac -f mp4)
  # An MP3 without its length header: the length is only estimated.
  sorvane_media_fixture(decoder/unstated.mp3 ${tone3} -c:a libmp3lame -write_xing 0)
  sorvane_media_fixture(decoder/whole.mp3 -f lavfi -i sine=f=440:r=44100:d=8 -c:a libmp3lame)
  sorvane_media_fixture(decoder/a.mp3 -f lavfi -i sine=f=440:r=44100:d=2 -c:a libmp3lame -write_xing 0 -id3v2_version 0)
  sorvane_media_fixture(decoder/b.mp3 -f lavfi -i sine=f=440:r=22050:d=2 -c:a libmp3lame -write_xing 0 -id3v2_version 0)
  sorvane_media_fixture(decoder/short.MP3 -f lavfi -i sine=f=440:r=44100:d=1 -c:a libmp3lame)

  # The imports' files (tests/import/import_jobs_test.cpp). 25 s of tone, 1.5 s
  # of silence, 25 s of tone, 1.5 s of silence, 10 s of tone: three segments.
  sorvane_media_fixture(jobs/talk.MP3
    -f lavfi -i sine=f=440:d=25 -f lavfi -i anullsrc=r=44100:cl=mono:d=1.5
    -f lavfi -i sine=f=300:d=25 -f lavfi -i anullsrc=r=44100:cl=mono:d=1.5
    -f lavfi -i sine=f=500:d=10
    -filter_complex [0][1][2][3][4]concat=n=5:v=0:a=1 -c:a libmp3lame)
  sorvane_media_fixture(jobs/talk.mp3 -f lavfi -i sine=f=440:r=44100:d=2 -c:a libmp3lame)
  sorvane_media_fixture(jobs/call.m4a ${tone3} -c:a aac)
  sorvane_media_fixture(jobs/call.mp4 ${video3} -c:v mpeg4 -c:a aac)
  sorvane_media_fixture(jobs/upload.flac ${tone3})

  get_property(files GLOBAL PROPERTY SORVANE_MEDIA_FIXTURE_FILES)
  add_custom_target(sorvane_media_fixtures DEPENDS ${files})
  add_dependencies(sorvane_import_tests sorvane_media_fixtures)
endif()
if(TARGET sorvane_import_tests)
  target_compile_definitions(sorvane_import_tests PRIVATE SORVANE_MEDIA_FIXTURES="${SORVANE_MEDIA_FIXTURES}")
endif()
