# The compiler cache, shared by the main build and the fuzz project. Paths
# inside the checkout reach the cache and the debug information relative to
# it, so that a clone in another folder (CI's) reuses what a build of the
# same sources elsewhere left in the cache.
#   zorvel_compiler_cache(<checkout>)
function(zorvel_compiler_cache root)
  string(REGEX REPLACE "/$" "" root "${root}")
  add_compile_options(-fdebug-prefix-map=${root}=.)
  find_program(CCACHE_PROGRAM ccache)
  if(CCACHE_PROGRAM)
    set(launcher env CCACHE_BASEDIR=${root} CCACHE_NOHASHDIR=1 ${CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
  endif()
endfunction()
