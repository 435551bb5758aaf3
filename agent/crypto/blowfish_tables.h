#pragma once
// The published initial values of Blowfish's P-array and S-boxes.
#include <cstdint>

extern const uint32_t kBlowfishInitialP[18];
extern const uint32_t kBlowfishInitialS[4][256];
