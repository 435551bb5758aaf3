#pragma once
// Values supplied by the installation at build time and shared by every product
// component. Never log or print them.
#include <span>
#include <string_view>

namespace velmora::agent {

// The 32-byte AES-256 key of every settings store.
std::span<const unsigned char, 32> storeKey();
// The 56-byte default Blowfish key of encoded secrets.
std::span<const unsigned char, 56> encoderDefaultKey();
// The reporter's client id and API key, 36 characters each in UUID form.
std::string_view reporterClientId();
std::string_view reporterApiKey();
// The host name of the reporter's cloud service (a build setting).
std::string_view defaultCloudServer();
// The RSA public key (4096 bits, PEM) that verifies the integrity manifest's signature.
std::string_view integrityVerificationKey();
// The domain-name suffix (beginning with a dot) of the cloud console's host names.
std::string_view cloudConsoleDomainSuffix();
// True when the build derived development stand-ins instead of reading key files.
bool buildKeysAreDevelopmentValues();

}  // namespace velmora::agent
