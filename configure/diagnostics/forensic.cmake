# The forensic pack: its file and command helpers, command table, collectors and run.
target_sources(vhconfigure_core PRIVATE
  diagnostics/case_pack_collector.cpp
  diagnostics/close_on_exec_ofstream.cpp
  diagnostics/forensic_action.cpp
  diagnostics/forensic_collectors_commands.cpp
  diagnostics/forensic_collectors_files.cpp
  diagnostics/forensic_command.cpp
  diagnostics/forensic_command_table.cpp
  diagnostics/forensic_files.cpp
  diagnostics/forensic_pack.cpp
  diagnostics/home_dot_files.cpp
)

if(VH_BUILD_TESTS)
  vh_add_test(NAME forensic_helpers_test
    SOURCES diagnostics/forensic_files_test.cpp diagnostics/forensic_command_test.cpp diagnostics/home_dot_files_test.cpp
    LIBS vhconfigure_core
    # qemu-user reports no exec failure from posix_spawn, and keeps signal masks and
    # descriptor limits to itself
    NATIVE_ONLY RunCommandWithSigchild.LogsAShellThatCannotStart RunCommandWithSigchild.UnblocksOnlySigchildInTheChild
                RunCommand.GivesTheNotStartedStatusWithItsLineWhenNoPipeCanBeMade)
  vh_add_test(NAME forensic_pack_test
    SOURCES diagnostics/case_pack_collector_test.cpp diagnostics/forensic_collectors_test.cpp diagnostics/forensic_pack_test.cpp
    LIBS vhconfigure_core NATIVE_ONLY PackHostName.*)
  vh_add_test(NAME forensic_e2e_test SOURCES diagnostics/forensic_e2e_test.cpp LIBS vhconfigure_core LABELS sandbox)
  add_dependencies(forensic_e2e_test vhconfigure)
endif()
