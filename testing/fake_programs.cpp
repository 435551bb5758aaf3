/*
 * Writes fake programs as /bin/sh scripts into one folder and parses the call record that the
 * recorder scripts share. add is the only writer of scripts. addRecorder builds a vh_record
 * function that rewrites the positional parameters into tagged entries and appends them with a
 * single printf. calls() reads the record back as FakeCall values and checks that every entry
 * belongs to a finished call. The other readers filter calls(), and clearCalls deletes the record.
 */
#include "testing/fake_programs.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "agent/host/shell_quote.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace vhtest {
namespace fs = std::filesystem;
using velmora::agent::shellQuote;

namespace {

bool isVariableName(const std::string& name) {
  // "1X", "A B" and the empty string fail this test; "_x1" passes.
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

std::string statusVariable(const std::string& name) {
  std::string var;
  // "lxc-info" becomes "FAKE_LXC_INFO". "a-b" and "a_b" map to the same variable.
  for (char c : name) var += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '_';
  return "FAKE_" + var;
}

}  // namespace

void PrintTo(const FakeCall& call, std::ostream* out) {
  *out << call.program;
  for (const std::string& a : call.args) *out << " [" << a << ']';
  for (const auto& [k, v] : call.env) *out << ' ' << k << '=' << v;
}

void FakePrograms::add(const std::string& name, const std::string& body) const {
  fs::create_directories(dir_);
  const fs::path target = dir_ / name;
  // Replace, never write through: the entry may be a link to the real tool (linkReal).
  fs::remove(target);
  {
    std::ofstream out(target, std::ios::trunc);
    out << "#!/bin/sh\n" << body << '\n';
  }
  // Mode 0750: owner full, group read and execute, others nothing.
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The record is a sequence of NUL-terminated entries, so that no argument text can
// be mistaken for another entry: "P<program>", "A<argument>" per argument,
// "E<name>=<value>" per recorded variable that is set, "." ending the call. A call is
// written by one printf (shell builtins only, PATH may hold nothing else), so calls
// of parallel runs do not interleave.
void FakePrograms::addRecorder(const std::string& name, const std::vector<std::string>& recordedEnv,
                               const std::string& body) const {
  // The for loop walks the original arguments and appends an "A"-tagged copy of each. shift then
  // drops the originals, leaving only the tagged copies in "$@".
  std::string script =
      "vh_record() {\n"
      "  vh_count=$#\n"
      "  for vh_arg; do set -- \"$@\" \"A$vh_arg\"; done\n"
      "  shift $vh_count\n";
  for (const std::string& var : recordedEnv) {
    if (!isVariableName(var)) throw std::invalid_argument("not a variable name: " + var);
    // ${var+set} tells unset from set-but-empty, so an empty value is still recorded as "Evar=".
    script += "  [ -n \"${" + var + "+set}\" ] && set -- \"$@\" \"E" + var + "=${" + var + "}\"\n";
  }
  // printf reuses '%s\0' for every operand, so each entry ends in a NUL. shellQuote keeps the
  // program entry and the record path as single words.
  script += "  printf '%s\\0' " + shellQuote("P" + name) + " \"$@\" . >> " + shellQuote(record().string()) +
            "\n"
            "}\n"
            "vh_record \"$@\"\n";
  if (body.empty()) {
    const std::string var = statusVariable(name);
    // Output is printed only when the variable is non-empty; an unset status exits 0.
    script += "[ -n \"${" + var + "_OUTPUT}\" ] && printf '%s\\n' \"${" + var +
              "_OUTPUT}\"\n"
              "exit ${" +
              var + "_STATUS:-0}";
  } else {
    script += body;
  }
  add(name, script);
}

std::vector<FakeCall> FakePrograms::calls() const {
  std::vector<FakeCall> result;
  if (!fs::exists(record())) return result;
  std::istringstream in(readFile(record()));
  bool open = false;
  for (std::string entry; std::getline(in, entry, '\0');) {
    // Each entry's first character is its tag. An empty entry can come only from two NULs in a
    // row.
    if (entry.empty()) throw std::runtime_error("empty entry in " + record().string());
    const std::string text = entry.substr(1);
    switch (entry[0]) {
      case 'P':
        result.push_back({text, {}, {}});
        open = true;
        break;
      case 'A':
      case 'E':
        if (!open) throw std::runtime_error("entry outside a call in " + record().string());
        if (entry[0] == 'A') {
          result.back().args.push_back(text);
        } else {
          const size_t eq = text.find('=');
          // The split is at the first '=', so a value may itself contain '='.
          result.back().env[text.substr(0, eq)] = text.substr(eq + 1);
        }
        break;
      case '.':
        open = false;
        break;
      default:
        throw std::runtime_error("unknown entry in " + record().string());
    }
  }
  // A record that stops inside a call throws, for example when a writer died mid-call.
  if (open) throw std::runtime_error("unfinished call in " + record().string());
  return result;
}

std::vector<FakeCall> FakePrograms::calls(const std::string& name) const {
  std::vector<FakeCall> result;
  // calls() returns a temporary that lives through the loop, so its elements can be moved out.
  for (FakeCall& call : calls()) {
    if (call.program == name) result.push_back(std::move(call));
  }
  return result;
}

void FakePrograms::clearCalls() const { fs::remove(record()); }

std::vector<std::vector<std::string>> FakePrograms::arguments(const std::string& name) const {
  std::vector<std::vector<std::string>> result;
  for (FakeCall& call : calls(name)) result.push_back(std::move(call.args));
  return result;
}

void FakePrograms::linkReal(const std::string& name) const {
  fs::create_directories(dir_);
  // create_symlink throws when an entry of that name already exists. add, in contrast, removes it
  // first.
  fs::create_symlink(toolOnPath(name), dir_ / name);
}

}  // namespace vhtest
