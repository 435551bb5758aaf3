/*
 * Answers whether a name is one of knownFeatureNames by an exact linear comparison, writing 1 or 0
 * through endWithResult.
 */
#include "configure/queries/feature_check.h"

#include <algorithm>
#include <ostream>

#include "configure/action/result_output.h"

namespace velmora::configure {

int checkFeature(const std::string& name, std::ostream& out, std::ostream& err) {
  if (std::find(knownFeatureNames.begin(), knownFeatureNames.end(), name) != knownFeatureNames.end()) {
    return endWithResult(out, err, "1");
  }
  // The unknown name is written and flushed before the 0 is written.
  err << "checkFeature unknown : " << name << std::flush;
  return endWithResult(out, err, "0", 1);
}

int handleCheckFeature(const ToolOptions& options, const ToolStreams& streams) {
  // A missing name becomes the empty string, which matches no listed name, so the answer is 0 with
  // status 1.
  return checkFeature(options.featureName.value_or(""), streams.out, streams.err);
}

}  // namespace velmora::configure
