#pragma once
// The one wrapper of OpenSSL's message digests: fed piece by piece, or over at most a
// bounded number of bytes of an open file.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace velmora::agent {

enum class DigestKind { Md5, Sha256, Sha512 };

// One digest; each step's failure throws std::runtime_error naming the step
// ("OpenSSL context not initialized", "Message digest initialization failed",
// "Message digest update failed", "Message digest finalization failed").
class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(std::span<const char> bytes);
  void update(std::string_view bytes) { update(std::span<const char>(bytes.data(), bytes.size())); }
  // The digest in lower-case hex; the object is spent afterwards.
  std::string finalHex();

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

// The digest of at most bound bytes of fd from its position (the size seen at the open,
// so that a growing file never holds the caller up): 0 with hex set, or the errno of a
// failed read (EIO when the digest itself fails).
int digestOfFile(DigestKind kind, int fd, std::uint64_t bound, std::string& hex);

}  // namespace velmora::agent
