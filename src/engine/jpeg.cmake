# The JPEG frame encoder on libjpeg-turbo's 6b interface (version 62, with JCS_EXT_BGR), and the
# encoder that keeps a picture by rows of MCUs and re-encodes only the changed ones.
find_package(JPEG REQUIRED)
add_library(deskcast_jpeg STATIC Jpeg.cpp JpegRows.cpp HelperThread.cpp)
target_include_directories(deskcast_jpeg PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(deskcast_jpeg PUBLIC JPEG::JPEG Threads::Threads deskcast_platform
  deskcast_platform_image)
