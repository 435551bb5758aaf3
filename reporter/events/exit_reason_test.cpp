/*
 * Checks getExitReason on the first and last rows, on rows beside gaps, and on statuses between or
 * beyond the rows. Each of those statuses must give the unknown text.
 */
#include "reporter/events/exit_reason.h"

#include <gtest/gtest.h>

namespace velmora::agent::kelvo {
namespace {

TEST(ExitReason, TableAndUnknownStatuses) {
  // The first and last rows, neighbours of gaps, and statuses the table leaves out.
  struct Case {
    uint16_t status;
    // The exact text expected, compared as a string against the returned std::string.
    const char* reason;
  } cases[] = {
      {0, "0"},
      {1, "error_download_url_not_found"},
      {4, "error_could_not_create_setup_dir"},
      {5, "error_unknown"},
      {10, "error_unknown_linux_distribution"},
      {13, "error_could_not_uninstall_varnholt_tools"},
      {16, "error_newer_version_already_installed"},
      {76, "error_unknown"},
      {77, "error_scantype_config_not_allowed"},
      {80, "error_feature_failed_to_install"},
      {161, "error_invalid_install_path"},
      {314, "error_package_failed_install_uninstall"},
      {315, "error_unknown"},
      {65535, "error_unknown"},
  };
  // Streaming the status makes a failed expectation name the case that broke.
  for (const Case& c : cases) EXPECT_EQ(getExitReason(c.status), c.reason) << c.status;
}

}  // namespace
}  // namespace velmora::agent::kelvo
