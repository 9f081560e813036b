# vokrin_chain_tests: the retuner and the voice chain of VokrinClient, with an editor stand-in
# linked in place of the real editor (so no vokrin_noeditor here).
zb_add_test(vokrin_chain_tests CONCURRENCY LABELS engine
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/chain_hostile_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chain_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/correction_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chain_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/retuner_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shift_level_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shifter_sound_test.cpp
  DEPS vokrin_engine zb_audio_tools zb_test_support)
