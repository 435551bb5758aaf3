/*
 * Fills one static BpfFunctions table with the real libbpf functions, built on the first call.
 */
#include "reporter/system/bpf_functions.h"

namespace velmora::agent::kelvo {

const BpfFunctions& libbpfFunctions() {
  static const BpfFunctions functions{libbpf_probe_bpf_prog_type, libbpf_set_print, btf__load_vmlinux_btf, btf__free};
  return functions;
}

}  // namespace velmora::agent::kelvo
