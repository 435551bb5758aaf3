/*
 * Starts the Python loopback server as a background process and talks to it only through files in
 * a private temporary directory: the answer script goes in as script.json, and the server appends
 * each request it receives to requests.jsonl, which requests() parses on every call. The port is
 * taken from the process's ready line, after its "PORT " marker. Certificates for HTTPS come from
 * the openssl command line, and both child processes run with the environment scrubbedEnvironment
 * builds from "/usr/bin:/bin".
 */
#include "testing/loopback_server.h"

#include <strings.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace vhtest {
namespace fs = std::filesystem;
namespace {

const char kPython[] = "/usr/bin/python3";

// The script file is written before the server starts; each optional flag is appended only when
// its option is set, and the key path is passed only inside the certificate branch, so a key
// without a certificate is ignored.
std::vector<std::string> serverArguments(const TempDir& dir, const ServerOptions& options) {
  std::vector<std::string> argv = {kPython,    std::string(VH_SOURCE_DIR) + "/testing/loopback_server.py",
                                   "--script", dir.write("script.json", options.script).string(),
                                   "--record", (dir / "requests.jsonl").string()};
  if (!options.cert.empty()) argv.insert(argv.end(), {"--tls", options.cert.string(), options.key.string()});
  if (!options.tls12Cipher.empty()) argv.insert(argv.end(), {"--tls12-cipher", options.tls12Cipher});
  if (!options.unixSocket.empty()) argv.insert(argv.end(), {"--unix", options.unixSocket.string()});
  return argv;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return "<none>";
}

// Members are built in declaration order, so dir_ exists before serverArguments writes the script
// into it; placing dir_ after process_ would break this.
LoopbackServer::LoopbackServer(const ServerOptions& options)
    : https_(!options.cert.empty()),
      process_(serverArguments(dir_, options), scrubbedEnvironment("/usr/bin:/bin"), "PORT ") {
  // For a ready line "listening PORT 43121", find gives the marker's offset, the added 5 skips
  // "PORT ", and std::stoi reads 43121 (throwing when no digits follow).
  port_ = std::stoi(process_.readyLine().substr(process_.readyLine().find("PORT ") + 5));
}

std::string LoopbackServer::url(const std::string& path) const {
  return (https_ ? "https://" : "http://") + hostPort() + path;
}

// A missing record file yields an empty list, since getline fails on an unopened stream; a line
// that is not valid JSON makes parse throw. Headers keep their recorded order, and duplicates are
// kept.
std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::vector<RecordedRequest> out;
  std::ifstream in(dir_ / "requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    const auto entry = nlohmann::json::parse(line);
    RecordedRequest request{entry.at("method"), entry.at("path"), {}, entry.at("body")};
    for (const auto& header : entry.at("headers")) request.headers.emplace_back(header.at(0), header.at(1));
    out.push_back(std::move(request));
  }
  return out;
}

Certificate makeSelfSignedCertificate(const fs::path& dir, const std::string& name) {
  const Certificate made{dir / (name + ".pem"), dir / (name + ".key")};
  RunOptions options;
  options.env = scrubbedEnvironment("/usr/bin:/bin");
  const RunResult result =
      run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-days", "2", "-subj", "/CN=" + name, "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
           made.key.string(), "-out", made.cert.string()},
          options);
  if (result.exitCode != 0) throw std::runtime_error("openssl req failed: " + result.err);
  return made;
}

}  // namespace vhtest
