/*
 * Tests the BPF probes through a fake libbpf table whose lambdas record into one global FakeBpf.
 * The isLsmBpfSupported cases vary the probe answer, the lsm file and the flag's starting value.
 * The isBtfSupported cases check that the printer is silenced and then restored, and that only a
 * loaded object is freed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "reporter/system/environment_probes.h"
#include "testing/fixture_tree.h"

namespace velmora::agent::kelvo {
namespace {

using testing::FixtureTree;

// State of the replaced libbpf functions; function pointers cannot capture.
struct FakeBpf {
  int probeAnswer = 1;
  std::vector<int> probedTypes;
  std::vector<libbpf_print_fn_t> printsInstalled;
  struct btf* loaded = nullptr;
  std::vector<struct btf*> freed;
};
FakeBpf fake;

int fakePrevious(enum libbpf_print_level, const char*, va_list) { return 0; }

// Each lambda converts to the matching function pointer because it captures nothing; all of its
// state goes through the global fake.
const BpfFunctions kFakeFunctions{
    [](enum bpf_prog_type type, const void* options) {
      EXPECT_EQ(options, nullptr);
      fake.probedTypes.push_back(type);
      return fake.probeAnswer;
    },
    [](libbpf_print_fn_t print) {
      fake.printsInstalled.push_back(print);
      // The first call, the silencing one, hands back fakePrevious as the printer in force; later
      // calls hand back null. The expected sequence {nullptr, &fakePrevious} therefore proves the
      // restore used the saved value.
      return fake.printsInstalled.size() == 1 ? &fakePrevious : libbpf_print_fn_t{};
    },
    []() { return fake.loaded; },
    [](struct btf* btf) { fake.freed.push_back(btf); },
};

TEST(IsLsmBpfSupported, NeedsTheProgramTypeAndBpfInTheModuleList) {
  struct Case {
    const char* name;
    int probe;
    std::optional<std::string> lsm;
    bool initial;
    bool expected;
  } cases[] = {
      {"last_entry_with_line_feed", 1, "lockdown,capability,yama,bpf\n", false, true},
      {"middle_entry", 1, "capability,bpf,apparmor", false, true},
      {"white_space_removed", 1, " capability, b pf ,apparmor\n", false, true},
      {"similar_name_only", 1, "bpfx\n", true, false},
      {"empty_list", 1, "", true, false},
      {"unreadable_list_leaves_flag", 1, std::nullopt, true, true},
      {"type_unsupported_file_not_read", 0, "bpf\n", false, false},
      {"probe_error_file_not_read", -22, "bpf\n", false, false},
  };
  for (const Case& c : cases) {
    FixtureTree tree;
    if (c.lsm) tree.write("sys/kernel/security/lsm", *c.lsm);
    // Reset for each case, since the global keeps whatever the previous case recorded.
    fake = FakeBpf{};
    fake.probeAnswer = c.probe;
    bool supported = c.initial;
    isLsmBpfSupported(supported, tree.paths(), kFakeFunctions);
    EXPECT_EQ(supported, c.expected) << c.name;
    // Exactly one probe of type 29 in every case, even in those where the file is never read.
    EXPECT_EQ(fake.probedTypes, std::vector<int>{29}) << c.name;
  }
}

TEST(IsBtfSupported, SilencesLibbpfRestoresItsPrinterAndFreesTheObject) {
  // A made-up address: the code under test only compares it and passes it to the fake free.
  static struct btf* const kObject = reinterpret_cast<struct btf*>(0x1000);
  struct Case {
    struct btf* loaded;
    bool expected;
  } cases[] = {{kObject, true}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << &c - cases);
    fake = FakeBpf{};
    fake.loaded = c.loaded;
    EXPECT_EQ(isBtfSupported(kFakeFunctions), c.expected);
    EXPECT_EQ(fake.printsInstalled, (std::vector<libbpf_print_fn_t>{nullptr, &fakePrevious}));
    EXPECT_EQ(fake.freed, c.loaded ? std::vector<struct btf*>{kObject} : std::vector<struct btf*>{});
  }
}

}  // namespace
}  // namespace velmora::agent::kelvo
