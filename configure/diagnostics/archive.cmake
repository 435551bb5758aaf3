# The support archive (--deliverall) and its crash-dump section.
target_sources(vhconfigure_core PRIVATE
  diagnostics/archive_decisions.cpp
  diagnostics/archive_group.cpp
  diagnostics/archive_location.cpp
  diagnostics/archive_sections.cpp
  diagnostics/archive_services.cpp
  diagnostics/archive_tar.cpp
  diagnostics/collection_folder.cpp
  diagnostics/crash_dumps.cpp
  diagnostics/crash_handler.cpp
  diagnostics/crash_tables.cpp
  diagnostics/deliver_all.cpp
  diagnostics/log_cleanup.cpp
  diagnostics/probe_files.cpp
  diagnostics/safe_copy.cpp
  diagnostics/support_archive.cpp
  diagnostics/system_info.cpp
)

if(VH_BUILD_TESTS)
  # The collections run the host's shell and tools, which qemu does not start.
  vh_add_test(NAME configure_crash_dumps_test SOURCES diagnostics/crash_dumps_test.cpp LIBS vhconfigure_core
              NATIVE_ONLY CollectCrashDumps.*)
  vh_add_test(NAME configure_archive_test SOURCES diagnostics/archive_parts_test.cpp diagnostics/support_archive_test.cpp
              diagnostics/archive_race_test.cpp
              LIBS vhconfigure_core NATIVE_ONLY ArchiveSections.* TarArchive.* SupportArchive.* ArchiveRace.*)
  vh_add_test(NAME configure_archive_wait_test SOURCES diagnostics/support_archive_wait_test.cpp LIBS vhconfigure_core
              LABELS slow native-only)
  vh_add_test(NAME configure_archive_sandbox_test SOURCES diagnostics/deliver_all_sandbox_test.cpp
              LIBS vhconfigure_core vhstore_testing LABELS sandbox e2e slow)
  add_dependencies(configure_archive_sandbox_test vhconfigure)
endif()
