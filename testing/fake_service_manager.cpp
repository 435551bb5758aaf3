#include "testing/fake_service_manager.h"

namespace vhtest {

std::string shellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

namespace {

// Ends the shell that runs the fake with the signal, as a caller sees a service
// manager that the shell ran in its own place; only a shell is ever signalled.
std::string killShell(int signal) {
  return "read parent < /proc/$PPID/comm; [ \"$parent\" = sh ] && kill -" + std::to_string(signal) + " $PPID; exit 1";
}

}  // namespace

void addServiceManager(const FakePrograms& fakes, const std::string& name, const std::map<std::string, int>& exitByVerb,
                       const std::string& extraShell) {
  std::string body = name == "service" ? "verb=$2\n" : "verb=$1\n";
  body += extraShell + "\ncase \"$verb\" in\n";
  for (const auto& [verb, status] : exitByVerb) {
    body += "  " + verb + ") " + (status < 0 ? killShell(-status) : "exit " + std::to_string(status)) + ";;\n";
  }
  body += "esac\nexit 0";
  fakes.addRecorder(name, {}, body);
}

}  // namespace vhtest
