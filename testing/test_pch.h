// The heaviest headers of the tests, precompiled once per tree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
