# Tests of the pitch detector and the pitch track.
zb_add_test(vokrin_pitchdetect_tests LABELS engine dsp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/goldrabiner_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/periodcheck_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/roughpitch_test.cpp
  DEPS vokrin_pitchdetect orvane_dsp zorbel_core zb_test_support)
