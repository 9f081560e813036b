# Pitch detection of the voice chain: the parallel-processing detector and the pitch track
# built on it.
zb_add_library(vokrin_pitchdetect
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/goldrabiner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/periodcheck.cpp
    ${CMAKE_CURRENT_LIST_DIR}/roughpitch.cpp
  PUBLIC_DEPS orvane_dsp zorbel_fft zorbel_core)
