// File::Checksum: the content at the record's Path streamed through an OpenSSL digest.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "core/file.h"
#include "fileutils/file.h"

namespace vantry {

Result<std::string> File::Checksum(std::string_view algorithm) const {
  Result<fileutils::FileHandle> in = fileutils::FileHandle::Open(Path, O_RDONLY | O_NONBLOCK);
  if (!in.ok()) return in.status();
  const EVP_MD* md = nullptr;
  if (algorithm == "md5") {
    md = EVP_md5();
  } else if (algorithm == "sha1") {
    md = EVP_sha1();
  } else if (algorithm == "sha256") {
    md = EVP_sha256();
  } else if (algorithm == "sha512") {
    md = EVP_sha512();
  } else {
    return ErrInvalidOption;
  }

  // Only a regular file has an end; a device behind a link would be digested forever. Asked
  // after the algorithm, so that a bad name is reported as such for anything that opens.
  struct stat st;
  if (::fstat(in->fd(), &st) != 0) return Status::FromErrno(errno, "stat", Path);
  if (S_ISDIR(st.st_mode)) return Status::FromErrno(EISDIR, "read", Path);
  if (!S_ISREG(st.st_mode)) {
    return Status(std::make_error_code(std::errc::invalid_argument),
                  "read " + Path + ": not a regular file");
  }

  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    return Status::Error("checksum: the digest cannot be set up");
  }
  constexpr size_t kChunk = 64 * 1024;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunk]);
  for (;;) {
    Result<size_t> n = in->Read(buf.get(), kChunk);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.get(), *n) != 1) {
      return Status::Error("checksum: the digest failed");
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
    return Status::Error("checksum: the digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

}  // namespace vantry
