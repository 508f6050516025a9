# The libraries of the program, one per layer of the architecture.

# Platform layer: the only code that includes <windows.h> or POSIX headers.
add_library(vorn_platform STATIC
  src/platform/path_rules.cpp
  $<IF:$<BOOL:${WIN32}>,src/platform/fs_win.cpp,src/platform/fs_posix.cpp>
  $<IF:$<BOOL:${WIN32}>,src/platform/sha256_win.cpp,src/platform/sha256_posix.cpp>
  $<IF:$<BOOL:${WIN32}>,src/platform/process_win.cpp,src/platform/process_posix.cpp>
  $<IF:$<BOOL:${WIN32}>,src/platform/process_list_win.cpp,src/platform/process_list_posix.cpp>
  $<$<BOOL:${WIN32}>:src/platform/restart_manager_win.cpp>
  $<IF:$<BOOL:${WIN32}>,src/platform/console_win.cpp,src/platform/console_posix.cpp>
  $<IF:$<BOOL:${WIN32}>,src/platform/thread_win.cpp,src/platform/thread_posix.cpp>
  $<$<BOOL:${WIN32}>:src/platform/utf16_win.cpp>
  src/platform/named_lock.cpp
  src/platform/unnamed_file.cpp
  src/platform/search_path.cpp
  src/platform/fault.cpp)
target_include_directories(vorn_platform PUBLIC src)
if(WIN32)
  target_link_libraries(vorn_platform PUBLIC bcrypt shell32 rstrtmgr)
else()
  find_package(OpenSSL REQUIRED)
  target_link_libraries(vorn_platform PUBLIC OpenSSL::Crypto)
endif()

# Portable core: JSON value model, reader and writer.
add_library(vorn_json STATIC
  src/core/json/json.cpp
  src/core/json/jsonc_reader.cpp
  src/core/json/direct_reader.cpp
  src/core/json/json_writer.cpp
  src/core/json/unicode.cpp
  src/core/json/unicode_case.cpp)
target_include_directories(vorn_json PUBLIC src)
target_include_directories(vorn_json SYSTEM PRIVATE ${VORN_THIRDPARTY_INCLUDE})

# Portable core, the floor of every subsystem: the relative-path rules and
# the file digests.
add_library(vorn_files STATIC
  src/core/files/rel_path.cpp
  src/core/files/digest.cpp)
target_link_libraries(vorn_files PUBLIC vorn_json vorn_platform)

# Portable core: the contract and the source check.
add_library(vorn_contract STATIC
  src/core/payload/contract.cpp
  src/core/payload/source_check.cpp)
target_link_libraries(vorn_contract PUBLIC vorn_files vorn_json vorn_platform)

# Portable core: entity ownership, dependency upkeep, merge and disable.
add_library(vorn_merge STATIC
  src/core/payload/ownership.cpp
  src/core/payload/dependencies.cpp
  src/core/payload/merge.cpp)
target_link_libraries(vorn_merge PUBLIC vorn_contract)

# Portable core: target resolution, safety checks, install plan.
add_library(vorn_plan STATIC
  src/core/plan/target.cpp
  src/core/plan/letter_case.cpp
  src/core/plan/safety.cpp
  src/core/plan/owned_users.cpp
  src/core/plan/own_versions.cpp
  src/core/plan/planned_bytes.cpp
  src/core/plan/plan.cpp
  src/core/plan/inspect.cpp)
target_link_libraries(vorn_plan PUBLIC vorn_merge)

# Portable core: backup store, atomic writer, rollback and restore, install
# transaction.
add_library(vorn_transaction STATIC
  src/core/transaction/backup_store.cpp
  src/core/transaction/atomic_writer.cpp
  src/core/transaction/rollback.cpp
  src/core/transaction/install_transaction.cpp
  src/core/transaction/journal_record.cpp
  src/core/transaction/journal_state.cpp
  src/core/transaction/journal_rules.cpp
  src/core/transaction/journal_scan.cpp
  src/core/transaction/prune.cpp)
target_link_libraries(vorn_transaction PUBLIC vorn_plan)

# What the front ends share: the operations they run and the failure log.
# Portable, tested natively.
add_library(vorn_frontend STATIC
  src/frontend/operation.cpp
  src/frontend/failure_log.cpp)
target_link_libraries(vorn_frontend PUBLIC vorn_transaction vorn_plan)

# vorn-arrow, the command-line front end: the verbs and their output are
# portable and tested natively; the program is built natively and as a
# Windows console program from the same sources.
add_library(vorn_cli STATIC
  src/cli/arguments.cpp
  src/cli/report.cpp
  src/cli/texts.cpp
  src/cli/verbs.cpp
  src/cli/recover.cpp
  src/cli/status.cpp
  src/cli/store.cpp)
target_link_libraries(vorn_cli PUBLIC vorn_frontend)

add_executable(vorn_arrow src/cli/main.cpp)
target_link_libraries(vorn_arrow PRIVATE vorn_cli)
set_target_properties(vorn_arrow PROPERTIES OUTPUT_NAME vorn-arrow)

# The window's background workers: portable, tested natively.
add_library(vorn_shell STATIC
  src/app/worker.cpp)
target_link_libraries(vorn_shell PUBLIC vorn_frontend)

# Game detection: where the folder dialog starts. Portable, tested natively
# with recorded answers of reg.exe.
add_library(vorn_detect STATIC src/app/game_detection.cpp)
target_link_libraries(vorn_detect PUBLIC vorn_json vorn_platform)

if(WIN32)
  # The window program's own files, shared by the shipped program and its
  # test build.
  set(VORN_INSTALLER_SOURCES
    src/app/main.cpp
    src/app/window.cpp
    src/app/driver.cpp
    src/app/commands.cpp
    src/app/folder_picker.cpp)
  set(VORN_INSTALLER_LIBS vorn_shell vorn_frontend vorn_detect user32 gdi32 ole32 shell32)

  # GUI subsystem, no console, no resources.
  add_executable(vorn_installer WIN32 ${VORN_INSTALLER_SOURCES})
  target_link_libraries(vorn_installer PRIVATE ${VORN_INSTALLER_LIBS})
  target_link_options(vorn_installer PRIVATE -municode)
  set_target_properties(vorn_installer PROPERTIES OUTPUT_NAME VornArrowInstaller)

  # The same program with a stop switch for the end-to-end crash tests; never
  # shipped.
  add_executable(vorn_installer_stoppable WIN32 ${VORN_INSTALLER_SOURCES} src/app/test_stop_hook.cpp)
  target_compile_definitions(vorn_installer_stoppable PRIVATE VORN_TEST_HOOKS)
  target_link_libraries(vorn_installer_stoppable PRIVATE ${VORN_INSTALLER_LIBS})
  target_link_options(vorn_installer_stoppable PRIVATE -municode)
  set_target_properties(vorn_installer_stoppable PROPERTIES OUTPUT_NAME VornArrowInstallerStoppable)
endif()
