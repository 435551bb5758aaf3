// Runs a fuzz target's LLVMFuzzerTestOneInput once over every file named on the
// command line or lying in a directory named there, without libFuzzer: the seed
// corpora (with the inputs of mended crashes) run in every build this way. A crash
// or sanitizer report fails the run; so does a directory without any file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool runFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.is_open() || in.bad()) {
    std::cerr << "cannot read " << file << '\n';
    return false;
  }
  // A copy of its own, as libFuzzer gives, so a read past the end is caught.
  std::vector<uint8_t> input(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(input.data(), input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path argument = argv[i];
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(argument)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(argument)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(argument);
    }
    for (const auto& file : files) {
      if (!runFile(file)) return 1;
      ++count;
    }
  }
  std::cout << count << " inputs ran\n";
  return count == 0 ? 1 : 0;
}
