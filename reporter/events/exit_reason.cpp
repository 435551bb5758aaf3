/*
 * Maps an installer or product exit status to its reason text through a fixed table of status and
 * text pairs, searched from the start. A status with no row gets the shared unknown text instead.
 */
#include "reporter/events/exit_reason.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velmora::agent::kelvo {
namespace {

// The rows ascend by status with gaps such as 5 to 9. The lookup does not depend on that order.
// The declared size must grow with each row added.
constexpr std::array<std::pair<uint16_t, const char*>, 20> kExitReasons = {{
    {0, "0"},
    {1, "error_download_url_not_found"},
    {2, "error_download_failed"},
    {3, "error_could_not_copy_file"},
    {4, "error_could_not_create_setup_dir"},
    {10, "error_unknown_linux_distribution"},
    {11, "error_unsupported_os"},
    {12, "error_other_installation_in_progress"},
    {13, "error_could_not_uninstall_varnholt_tools"},
    {16, "error_newer_version_already_installed"},
    {19, "error_config_file_missing"},
    {31, "error_uninstall_competitor_failed"},
    {74, "error_not_enough_disk_space"},
    {75, "error_package_manager_failure"},
    {77, "error_scantype_config_not_allowed"},
    {78, "error_could_not_install_plugins"},
    {79, "error_invalid_settings"},
    {80, "error_feature_failed_to_install"},
    {161, "error_invalid_install_path"},
    {314, "error_package_failed_install_uninstall"},
}};

// Given for every status without a row, for example 5, 76 or 315.
constexpr const char* kUnknownReason = "error_unknown";

}  // namespace

std::string getExitReason(uint16_t status) {
  // A linear search over twenty rows; if a status were listed twice, its first row would win.
  const auto* found = std::find_if(kExitReasons.begin(), kExitReasons.end(),
                                   [status](const auto& entry) { return entry.first == status; });
  // The chosen C string is copied into the returned std::string.
  return found != kExitReasons.end() ? found->second : kUnknownReason;
}

}  // namespace velmora::agent::kelvo
