# vokrin_voice_tests: sung phrases (jitter, shimmer, breath, bursts, glides, gaps, low and high
# voices) through "Hard Tune", judged by the independent note meter, and the meter's own accuracy.
# vokrin-voicereport prints the same measurements as a table, for any kinds, engines, rates and seeds.
zb_add_test(vokrin_voice_tests LABELS engine
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/notemeter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/voice_correction_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/voice_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chain_support.cpp
  DEPS vokrin_engine zb_audio_tools zb_test_support)
if(TARGET vokrin_voice_tests)
  # Recorded voices the tests read.
  target_compile_definitions(vokrin_voice_tests PRIVATE VOKRIN_VOICES_DIR="${CMAKE_CURRENT_LIST_DIR}/voices")
endif()

if(NOT ZB_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  zb_add_tool(vokrin-voicereport
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/voicereport_main.cpp ${CMAKE_CURRENT_LIST_DIR}/voice_support.cpp
            ${CMAKE_CURRENT_LIST_DIR}/chain_support.cpp
    DEPS vokrin_engine zb_audio_tools zb_test_support Threads::Threads)
  target_include_directories(vokrin-voicereport PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # VokrinClient's base has no type information in the RTTI-free libraries.
  target_compile_options(vokrin-voicereport PRIVATE -fno-rtti)
  # vokrin-octavereport: notes put an octave off a held MIDI note, per kind of voice, and legato steps.
  zb_add_tool(vokrin-octavereport
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/octavereport_main.cpp ${CMAKE_CURRENT_LIST_DIR}/voice_support.cpp
            ${CMAKE_CURRENT_LIST_DIR}/chain_support.cpp
    DEPS vokrin_engine zb_audio_tools zb_test_support Threads::Threads)
  target_include_directories(vokrin-octavereport PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(vokrin-octavereport PRIVATE -fno-rtti)
endif()
