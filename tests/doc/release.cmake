# What a user reads beside the build agrees with it: the README's apt-get lines name the
# packages tools/packages installs (one line for the build, one for the tests), and the
# changelog's newest entry is of the project's version.
#   cmake -DSOURCE=. -DVERSION=1.0 -P release.cmake
foreach(variable SOURCE VERSION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

file(STRINGS ${SOURCE}/README.md lines REGEX "apt-get install ")
list(LENGTH lines count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "the README has ${count} apt-get install lines, not one for the build and one for the tests")
endif()
foreach(group build test)
  list(POP_FRONT lines line)
  string(REGEX REPLACE "^.*apt-get install +" "" named "${line}")
  string(STRIP "${named}" named)
  execute_process(COMMAND bash ${SOURCE}/tools/packages --list ${group}
                  OUTPUT_VARIABLE listed OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT named STREQUAL listed)
    message(FATAL_ERROR "the README's ${group} line names\n  ${named}\nbut tools/packages --list ${group} gives\n  ${listed}")
  endif()
endforeach()

file(STRINGS ${SOURCE}/doc/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^korve \\(${VERSION}\\) ")
  message(FATAL_ERROR "the changelog's newest entry is not of version ${VERSION}: ${newest}")
endif()
message(STATUS "the README names the packages of tools/packages; the changelog is of ${VERSION}")
