# harmonette: the chorus window, its audio loop (over live/) and the About window in a
# library (so the tests drive the same code), and the program that shows them.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)

# The stored slider positions. Plain C++, no Qt.
add_library(chorus_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SliderSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SliderSettings.h)
target_include_directories(chorus_settings PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(chorus_settings PUBLIC platform_settings)

add_library(harmonette_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ChorusLoop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChorusLoop.h
  ${CMAKE_CURRENT_LIST_DIR}/MainForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainForm.h
  ${CMAKE_CURRENT_LIST_DIR}/RemoteControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RemoteControl.h
  ${CMAKE_CURRENT_LIST_DIR}/about.cpp
  ${CMAKE_CURRENT_LIST_DIR}/about.h
  ${CMAKE_CURRENT_LIST_DIR}/resources/harmonette.qrc)
set_target_properties(harmonette_ui PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(harmonette_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(harmonette_ui PUBLIC platform_display_pacer chorus_core chorus_settings chorus_remote remote_window_control remote_preset_menu remote_shortcut_control remote_tray live_loop platform_audio platform_boxes Qt6::Widgets)

add_executable(harmonette ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(harmonette PRIVATE harmonette_ui harmonette_file remote_bus platform_pulse platform_termination platform_virtualmic_audio)

# Redraws the committed pictures; built only when asked for.
add_executable(harmonette_assets EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/resources/make_assets.cpp)
target_link_libraries(harmonette_assets PRIVATE Qt6::Gui)
