#pragma once
// The process-wide TLS choices of every HTTP client: the CA bundle, found once among
// well-known files, and the cipher list, restricted to an allowed set of names.
#include <array>
#include <set>
#include <string>
#include <vector>

namespace velmora::agent {

// The CA bundle files of the common distributions, in the order they are tried.
inline constexpr std::array<const char*, 9> caBundleCandidates = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
    "/etc/ssl/ca-bundle.pem",
    "/var/lib/ca-certificates/ca-bundle.pem",
    "/usr/share/ssl/certs/ca-bundle.crt",
    "/usr/local/share/certs/ca-root-nss.crt",
};

// The first candidate that exists (access F_OK), or empty.
std::string chooseCaBundle(const std::vector<std::string>& candidates);

// The process's CA bundle, chosen from caBundleCandidates on the first call and never
// re-examined.
const std::string& caBundlePath();

// The TLS 1.2 cipher names a restricted client may use (library or standard names).
const std::set<std::string>& allowedTlsCiphers();

// The TLS library's client ciphers, in its own order, whose library or standard name
// is in allowed, joined with ":"; logs the list (or that no context could be made) at
// level 3. Empty when none is allowed.
std::string computeTlsCipherList(const std::set<std::string>& allowed);

// The cipher list for allowedTlsCiphers, computed by the first call that finds one
// and kept for the process.
std::string tlsCipherList();

}  // namespace velmora::agent
