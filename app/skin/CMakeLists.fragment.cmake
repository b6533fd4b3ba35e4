# The program's icon file, drawn by the skin painter at build time into bin/icon/kavra.ico.
# Included from app/CMakeLists.txt.
add_executable(qk_iconwriter ${CMAKE_CURRENT_LIST_DIR}/tools/iconwriter.cpp ${CMAKE_CURRENT_LIST_DIR}/SkinPainter.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/SkinPainter.h)
target_link_libraries(qk_iconwriter PRIVATE Qt6::Gui)

set(QK_APP_ICON ${QK_BIN_DIR}/icon/kavra.ico)
add_custom_command(
  OUTPUT ${QK_APP_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QK_BIN_DIR}/icon
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:qk_iconwriter> ${QK_APP_ICON}
  DEPENDS qk_iconwriter
  COMMENT "Drawing the program icon"
  VERBATIM)
add_custom_target(skin_icon ALL DEPENDS ${QK_APP_ICON})
