# Install and packaging: `cmake --install build --prefix P` puts the public headers in P/include/vantle,
# libvantle.so and libvnplatform.so in P/lib, the tool in P/bin, the CMake package (targets
# Vantle::vantle and Vantle::platform) in P/lib/cmake/Vantle and vantle.pc in P/lib/pkgconfig.
# Both package files locate the tree from their own place, so an installed tree can be moved.
# `cpack -G DEB` (run in the build directory) builds a Debian package of the same files under /usr.
include(CMakePackageConfigHelpers)

set(VANTLE_VERSION 0.1.0)

set_target_properties(vantle PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS vantle vnplatform LIBRARY DESTINATION lib)
install(TARGETS vantle_tool RUNTIME DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vantle DESTINATION include
        FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")

configure_file(${PROJECT_SOURCE_DIR}/cmake/VantleConfig.cmake.in ${CMAKE_BINARY_DIR}/package/VantleConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/VantleConfigVersion.cmake VERSION ${VANTLE_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/VantleConfig.cmake ${CMAKE_BINARY_DIR}/package/VantleConfigVersion.cmake
        DESTINATION lib/cmake/Vantle)
configure_file(${PROJECT_SOURCE_DIR}/cmake/vantle.pc.in ${CMAKE_BINARY_DIR}/package/vantle.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/vantle.pc DESTINATION lib/pkgconfig)

set(CPACK_PACKAGE_NAME vantle)
set(CPACK_PACKAGE_VERSION ${VANTLE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "In-memory table engine as an in-process component library, with its C++ API and tool")
set(CPACK_PACKAGE_CONTACT "Vantle developers <vantle@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libicu72, libgmp10, libstdc++6, libfmt9")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)
include(CPack)

# The installed tree, used by a consumer project once through find_package and once through
# pkg-config (tests/install/consumer).
set(VANTLE_CONSUMER_FLAGS "")
if(VANTLE_SANITIZE)
  set(VANTLE_CONSUMER_FLAGS "-fsanitize=address,undefined")
endif()
add_test(NAME install_consumer
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/run_consumer.sh ${CMAKE_BINARY_DIR}
                 ${CMAKE_CXX_COMPILER} "${VANTLE_CONSUMER_FLAGS}" ${PROJECT_SOURCE_DIR}/tests/install/consumer)
set_tests_properties(install_consumer PROPERTIES TIMEOUT 300)
