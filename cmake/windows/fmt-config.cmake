include(${CMAKE_CURRENT_LIST_DIR}/host_headers.cmake)
kuv_host_header_target(fmt::fmt fmt)
# The Debian package's compiled library is for the host; fmt also works as headers alone.
set_property(TARGET fmt::fmt APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
set(fmt_FOUND TRUE)
