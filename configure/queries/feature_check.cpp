#include "configure/queries/feature_check.h"

#include <algorithm>
#include <ostream>

namespace velmora::configure {

int checkFeature(const std::string& name, std::ostream& out, std::ostream& err) {
  if (std::find(knownFeatureNames.begin(), knownFeatureNames.end(), name) != knownFeatureNames.end()) {
    out << "1" << std::flush;
    return 0;
  }
  err << "checkFeature unknown : " << name << std::flush;
  out << "0" << std::flush;
  return 1;
}

int handleCheckFeature(const ToolOptions& options, const ToolStreams& streams) {
  return checkFeature(options.featureName.value_or(""), streams.out, streams.err);
}

}  // namespace velmora::configure
