/*
 * Checks a detached Ed25519 signature over a whole file and answers with a plain yes or no. The
 * signature and the public key are read into memory first, and the release is mapped only when
 * both have the right form. Every failure on the way, from an unreadable file to a wrong key type,
 * gives the same false as a signature that does not match.
 */
#include "update/release_signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/file_io.h"
#include "runtime/unique_fd.h"

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::unique_ptr<EVP_PKEY, KeyDeleter> LoadPublicKey(const std::string& pemPath) {
    std::string pem;
    if (!ReadRegularFile(pemPath, 16 * 1024, pem)) return nullptr;
    // The BIO reads straight from pem without a copy, so pem is declared first and outlives it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    if (!bio) return nullptr;
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // A PEM file can hold other key types, such as RSA; they are refused here.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

// A read-only view of a whole regular file (Ed25519 signs the message in one piece, so the
// release is mapped rather than copied into memory).
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat info {};
        if (!fd.Valid() || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
        size_ = static_cast<std::size_t>(info.st_size);
        // mmap refuses a length of 0, so an empty file counts as valid with no mapping.
        if (size_ == 0) {
            valid_ = true;
            return;
        }
        // The mapping stays usable after the descriptor is closed.
        void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
        if (data == MAP_FAILED) return;
        data_ = static_cast<const unsigned char*>(data);
        valid_ = true;
    }
    ~MappedFile() {
        if (data_ != nullptr) munmap(const_cast<unsigned char*>(data_), size_);
    }
    // A copy would unmap the same pages twice.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool Valid() const { return valid_; }
    const unsigned char* Data() const { return data_ != nullptr ? data_ : reinterpret_cast<const unsigned char*>(""); }
    std::size_t Size() const { return size_; }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    bool valid_ = false;
};

}  // namespace

bool VerifyReleaseSignature(const std::string& file, const std::string& signatureFile,
                            const std::string& publicKeyPem) {
    std::string signature;
    // One byte more than a signature, so that a longer file is seen as wrong.
    if (!ReadRegularFile(signatureFile, kEd25519SignatureSize + 1, signature)) return false;
    if (signature.size() != kEd25519SignatureSize) return false;
    auto key = LoadPublicKey(publicKeyPem);
    if (!key) return false;
    MappedFile release(file);
    if (!release.Valid()) return false;
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    // Ed25519 hashes the message itself, so no digest is named; OpenSSL fails the call if one is.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means a match: errors can come back as negative numbers, which would read as true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), release.Data(), release.Size()) == 1;
}
