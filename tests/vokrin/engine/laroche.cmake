# Tests of the peak-locked phase vocoder.
zb_add_test(vokrin_laroche_tests LABELS engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/laroche_test.cpp
  DEPS vokrin_laroche zorbel_fft zorbel_core zb_test_support)
