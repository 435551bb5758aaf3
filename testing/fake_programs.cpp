#include "testing/fake_programs.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/subprocess.h"

namespace vhtest {
namespace fs = std::filesystem;

void FakePrograms::add(const std::string& name, const std::string& body) const {
  fs::create_directories(dir_);
  const fs::path target = dir_ / name;
  {
    std::ofstream out(target, std::ios::trunc);
    out << "#!/bin/sh\n" << body << '\n';
  }
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

void FakePrograms::addRecorder(const std::string& name) const {
  std::string var;
  for (char c : name) var += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  const std::string record = (dir_ / (name + ".calls")).string();
  add(name, "echo \"$*\" >> '" + record + "'\n"
            "[ -n \"${FAKE_" + var + "_OUTPUT}\" ] && printf '%s\\n' \"${FAKE_" + var + "_OUTPUT}\"\n"
            "exit ${FAKE_" + var + "_STATUS:-0}");
}

std::vector<std::string> FakePrograms::calls(const std::string& name) const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ / (name + ".calls"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void FakePrograms::linkReal(const std::string& name) const {
  fs::create_directories(dir_);
  fs::create_symlink(toolOnPath(name), dir_ / name);
}

}  // namespace vhtest
