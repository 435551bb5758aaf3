#pragma once
// The libbpf calls of the BPF feature probes, as a table that tests replace.
#include <bpf/btf.h>
#include <bpf/libbpf.h>

namespace velmora::agent::kelvo {

struct BpfFunctions {
  int (*probeProgramType)(enum bpf_prog_type type, const void* options);
  libbpf_print_fn_t (*setPrint)(libbpf_print_fn_t print);
  struct btf* (*loadVmlinuxBtf)();
  void (*freeBtf)(struct btf* btf);
};

// The real libbpf functions.
const BpfFunctions& libbpfFunctions();

}  // namespace velmora::agent::kelvo
