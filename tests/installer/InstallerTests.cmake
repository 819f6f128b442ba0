# The Windows installer tried under Wine (installer-test.sh), in a Wine prefix of its own. Included by
# packaging/windows/CMakeLists.txt once the installer target exists.
if(NOT KELVO_WINE)
  return()
endif()

# installer-helper.exe stands in for what else may hold the program: "--hold FILE" keeps FILE open
# without the running program's mark, "--wait-for-mark SECONDS" waits until a program has left it.
add_executable(kelvo_installer_helper ${CMAKE_CURRENT_LIST_DIR}/InstallerHelper.cpp)
set_target_properties(kelvo_installer_helper PROPERTIES OUTPUT_NAME installer-helper)
target_link_libraries(kelvo_installer_helper PRIVATE kelvo::platform)
kelvo_warnings(kelvo_installer_helper)

get_filename_component(_wine_dir "${KELVO_WINE}" DIRECTORY)
add_test(NAME InstallerUnderWine
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/installer-test.sh
                 ${KELVO_SETUP} $<TARGET_FILE:kelvo_installer_helper> ${PROJECT_VERSION}
                 ${CMAKE_CURRENT_BINARY_DIR}/installer-test ${KELVO_WINE} ${_wine_dir}/wineserver)
# A fresh Wine prefix and some twenty Windows programs run one after another: half a minute on an
# idle machine, far more on a busy one.
set_tests_properties(InstallerUnderWine PROPERTIES LABELS "installer;wine" TIMEOUT 900)
