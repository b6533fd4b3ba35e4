# The program's icon file, drawn by the skin painter at build time into bin/icon/kavra.ico.
# Included from app/CMakeLists.txt.
add_executable(qk_iconwriter ${CMAKE_CURRENT_LIST_DIR}/tools/iconwriter.cpp ${CMAKE_CURRENT_LIST_DIR}/SkinPainter.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/SkinPainter.h)
target_link_libraries(qk_iconwriter PRIVATE Qt6::Gui)

# The folder trees' pictures of the computer, the drives and the documents are temp1.ico to temp3.ico beside it.
set(QK_APP_ICON ${QK_BIN_DIR}/icon/kavra.ico)
set(QK_TREE_ICONS ${QK_BIN_DIR}/icon/temp1.ico ${QK_BIN_DIR}/icon/temp2.ico ${QK_BIN_DIR}/icon/temp3.ico)
add_custom_command(
  OUTPUT ${QK_APP_ICON} ${QK_TREE_ICONS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QK_BIN_DIR}/icon
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:qk_iconwriter> ${QK_APP_ICON}
          ${QK_TREE_ICONS}
  DEPENDS qk_iconwriter
  COMMENT "Drawing the program icon and the folder trees' pictures"
  VERBATIM)
add_custom_target(skin_icon ALL DEPENDS ${QK_APP_ICON} ${QK_TREE_ICONS})

# The lock screen's slides, drawn by the skin painter at build time into bin/PCLockJPG/.
add_executable(qk_slidewriter ${CMAKE_CURRENT_LIST_DIR}/tools/slidewriter.cpp ${CMAKE_CURRENT_LIST_DIR}/SkinPainter.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/SkinPainter.h)
target_link_libraries(qk_slidewriter PRIVATE Qt6::Gui)
set(QK_LOCK_SLIDES ${QK_BIN_DIR}/PCLockJPG/PCLock1.jpg ${QK_BIN_DIR}/PCLockJPG/PCLock2.jpg
                   ${QK_BIN_DIR}/PCLockJPG/PCLock3.jpg)
add_custom_command(
  OUTPUT ${QK_LOCK_SLIDES}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:qk_slidewriter> ${QK_BIN_DIR}/PCLockJPG
  DEPENDS qk_slidewriter
  COMMENT "Drawing the lock screen's slides"
  VERBATIM)
add_custom_target(lock_slides ALL DEPENDS ${QK_LOCK_SLIDES})
