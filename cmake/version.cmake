# The version every part of a build says (--version, pkg-config, the
# Python module, the Debian packages): the release that project() names,
# or, built from a commit past it, Debian's snapshot form
# RELEASE+gitYYYYMMDD.HASH, the commit's date (UTC) and the first seven
# digits of its hash, so that a package rebuilt after a pull installs over
# the one before. From the commit, never the clock, so that a build is
# reproducible. Plain RELEASE when the commit is tagged vRELEASE or RELEASE,
# or when the tree is no git checkout of its own (a tarball).
#
# include()d by CMakeLists.txt: entrosplit_version(SOURCE_DIR RELEASE VAR).
# Run as a script, it prints the version of the tree it lies in:
#     cmake -P cmake/version.cmake

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(entrosplit_version source_dir release out)
  set(${out} ${release} PARENT_SCOPE)
  find_program(git_program git)
  if(NOT git_program)
    return()
  endif()
  # Only the tree's own repository: a tarball unpacked inside another
  # checkout must not take that one's commit.
  execute_process(COMMAND ${git_program} -C ${source_dir} rev-parse --show-toplevel
    OUTPUT_VARIABLE top RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed)
    return()
  endif()
  file(REAL_PATH ${top} top)
  file(REAL_PATH ${source_dir} source_real)
  if(NOT top STREQUAL source_real)
    return()
  endif()
  execute_process(COMMAND ${git_program} -C ${source_dir} tag --points-at HEAD
    OUTPUT_VARIABLE tags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" tags "${tags}")
  if("v${release}" IN_LIST tags OR "${release}" IN_LIST tags)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
      ${git_program} -C ${source_dir} log -1 --date=format-local:%Y%m%d --format=%cd.%H
    OUTPUT_VARIABLE commit RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed OR NOT commit MATCHES "^([0-9]+)\\.([0-9a-f]+)$")
    return()
  endif()
  # A fixed length, where git's own abbreviation grows with the repository.
  string(SUBSTRING ${CMAKE_MATCH_2} 0 7 hash)
  set(${out} "${release}+git${CMAKE_MATCH_1}.${hash}" PARENT_SCOPE)
endfunction()

# The files whose change means another commit, for CMake to run again when
# HEAD moves (a commit, a pull, a checkout) and the version with it.
function(entrosplit_version_inputs source_dir out)
  set(${out} "" PARENT_SCOPE)
  find_program(git_program git)
  if(NOT git_program)
    return()
  endif()
  execute_process(COMMAND ${git_program} -C ${source_dir} rev-parse --git-path HEAD --git-path logs/HEAD
    OUTPUT_VARIABLE paths RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed)
    return()
  endif()
  string(REPLACE "\n" ";" paths "${paths}")
  set(inputs "")
  foreach(path IN LISTS paths)
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY ${source_dir})
    if(EXISTS ${path})
      list(APPEND inputs ${path})
    endif()
  endforeach()
  set(${out} "${inputs}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  get_filename_component(tree ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
  file(READ ${tree}/CMakeLists.txt lists)
  string(REGEX MATCH "project\\(entrosplit VERSION ([0-9.]+)" found "${lists}")
  entrosplit_version(${tree} ${CMAKE_MATCH_1} version)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${version})
endif()
