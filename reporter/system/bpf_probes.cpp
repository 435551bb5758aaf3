// Kernel BPF features: loadable BPF security-module programs and kernel type
// information.
#include <algorithm>
#include <cctype>
#include <string>

#include "agent/fs/file_text.h"
#include "reporter/system/environment_probes.h"

namespace velmora::agent::kelvo {

namespace {

constexpr enum bpf_prog_type kLsmProgramType = BPF_PROG_TYPE_LSM;
static_assert(kLsmProgramType == 29, "the kernel's number of BPF security-module programs");

}  // namespace

// Leaves supported as it was when the probe does not answer 1 or the module list cannot be read;
// once the list is read, it is assigned either way.
void isLsmBpfSupported(bool& supported, const SystemPaths& paths, const BpfFunctions& bpf) {
  if (bpf.probeProgramType(kLsmProgramType, nullptr) != 1) return;
  std::string modules;
  if (!readWholeFile(paths.sys / "kernel/security/lsm", modules)) return;
  // Strips every white-space byte, even inside names, so " b pf " counts as "bpf".
  modules.erase(std::remove_if(modules.begin(), modules.end(), [](unsigned char c) { return std::isspace(c); }),
                modules.end());
  // The added commas match bpf only as a whole entry, first or last: ",capability,bpf," matches,
  // ",bpfx," does not.
  supported = ("," + modules + ",").find(",bpf,") != std::string::npos;
}

bool isBtfSupported(const BpfFunctions& bpf) {
  const libbpf_print_fn_t previous = bpf.setPrint(nullptr);  // no message function: libbpf stays quiet
  struct btf* btf = bpf.loadVmlinuxBtf();
  // The printer is restored before the result is checked, so both outcomes leave libbpf's logging
  // as it was.
  bpf.setPrint(previous);
  if (btf == nullptr) return false;
  bpf.freeBtf(btf);
  return true;
}

}  // namespace velmora::agent::kelvo
