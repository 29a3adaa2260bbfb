# The JPEG frame encoder, checked by decoding its output with libjpeg.
deskcast_add_test(jpeg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/JpegTest.cpp
  LIBS deskcast_jpeg
  LABELS core)
