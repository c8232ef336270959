# One place for the warning set every target of ours compiles with. Warnings are errors in our own
# code, so the count stays at zero. The sanitizer preset keeps them warnings: GCC's flow-based
# warnings also judge the instrumentation the sanitizers add, which the plain builds never see.
option(KUV_WERROR "Treat compiler warnings in KUV's own code as errors" OFF)
add_library(kuv_warnings INTERFACE)
target_compile_options(kuv_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wimplicit-fallthrough
  $<$<BOOL:${KUV_WERROR}>:-Werror>)

# -Werror changes no object code, so a shared compiler cache keeps serving the objects it already
# holds instead of rebuilding everything (a fresh build without a cache is as strict as ever).
if(KUV_WERROR AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_IGNOREOPTIONS=-Werror ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
