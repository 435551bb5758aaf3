// Fuzz target: an integrity manifest (versions.dat) through the whole -C check. The
// first byte chooses the signature: a proper one of the manifest's digest under a
// key made for the run (even), or the next 256 bytes as they stand (odd).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

#include "configure/integrity/integrity_check.h"
#include "configure/integrity/integrity_digest.h"
#include "testing/fuzz/fuzz_support.h"
#include "testing/string_streams.h"

namespace {

struct SigningKey {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  std::string publicPem;
  SigningKey() {
    if (key == nullptr) vhfuzz::fail("no RSA key");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key);
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &text);
    publicPem.assign(text, static_cast<size_t>(length));
  }
  // PKCS#1 v1.5 over the text itself, which the check recovers.
  std::string sign(const std::string& text) const {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key, nullptr),
                                                                        &EVP_PKEY_CTX_free);
    size_t size = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    if (EVP_PKEY_sign_init(context.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_sign(context.get(), nullptr, &size, in, text.size()) <= 0) {
      vhfuzz::fail("cannot sign");
    }
    std::vector<unsigned char> out(size);
    if (EVP_PKEY_sign(context.get(), out.data(), &size, in, text.size()) <= 0) vhfuzz::fail("cannot sign");
    return std::string(out.begin(), out.begin() + static_cast<long>(size));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vhfuzz::Scratch scratch;
  static const SigningKey signer;
  if (size == 0) return 0;
  std::string rest(vhfuzz::text(data + 1, size - 1));
  std::string signature;
  if (data[0] % 2 == 1) {
    signature = rest.substr(0, 256);
    rest.erase(0, signature.size());
  } else {
    signature = signer.sign(velmora::configure::sha512Hex(rest));
  }
  scratch.write("product/versions.sig", signature);
  scratch.write("product/versions.dat", rest);
  scratch.write("product/present", "present\n");
  vhtest::StringStreams streams;
  velmora::configure::checkIntegrity((scratch.dir() / "product").string(), streams, signer.publicPem);
  return 0;
}
