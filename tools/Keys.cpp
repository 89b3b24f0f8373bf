// keygen: a new Ed25519 key pair for signing updates.

#include "tools/Keys.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <iostream>

#include "tools/Commands.h"
#include "tools/FileIo.h"
#include "tools/Options.h"

namespace publish {
namespace {

constexpr const char* kHelp = R"(Usage: orvo-publish keygen --private KEY.pem --public KEY.pub.pem

Makes a new Ed25519 key pair. The private key (PEM, unencrypted) is created readable by its
owner only (mode 0600); keep it off the update server. The public key goes into the launcher's
build (ORVO_UPDATE_PUBLIC_KEYS). Existing files are never overwritten.

Options:
  --private FILE   where to write the private key
  --public FILE    where to write the public key
)";

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Never asks for a passphrase: OpenSSL's default callback would prompt on the terminal.
int NoPassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) {
  return -1;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

platform::Ed25519PublicKey RawPublicKey(EVP_PKEY* key) {
  platform::Ed25519PublicKey raw{};
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1 || length != raw.size())
    throw ToolError("cannot read the public half of the key");
  return raw;
}

void RefuseExisting(const std::string& path) {
  std::error_code ignored;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored)))
    throw ToolError(path + " already exists; it is not overwritten");
}

}  // namespace

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

platform::Ed25519PublicKey CheckSigningKey(std::string_view pem, const std::string& path) {
  if (pem.size() > static_cast<std::size_t>(INT_MAX))
    throw ToolError(path + " is too large to be a key");
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
  ERR_clear_error();
  if (!key) {
    if (pem.find("ENCRYPTED") != std::string_view::npos)
      throw ToolError(path + " is encrypted; signing needs a key without a passphrase");
    if (pem.find("-----BEGIN PUBLIC KEY-----") != std::string_view::npos)
      throw ToolError(path + " holds a public key; signing needs the private key");
    throw ToolError(path + " holds no PEM private key");
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
    throw ToolError(path + " holds a key of type " + EVP_PKEY_get0_type_name(key.get()) +
                    "; signing needs an Ed25519 key");
  return RawPublicKey(key.get());
}

int RunKeygen(Args args) {
  const Options options(args, {{"--private", true}, {"--public", true}});
  if (options.Help()) {
    std::cout << kHelp;
    return 0;
  }
  const std::string privatePath = options.Get("--private");
  const std::string publicPath = options.Get("--public");
  if (privatePath == publicPath) throw UsageError("--private and --public name the same file");
  RefuseExisting(privatePath);
  RefuseExisting(publicPath);

  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  BioPtr privatePem(BIO_new(BIO_s_mem()));
  BioPtr publicPem(BIO_new(BIO_s_mem()));
  if (!key || !privatePem || !publicPem ||
      PEM_write_bio_PrivateKey(privatePem.get(), key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) != 1 ||
      PEM_write_bio_PUBKEY(publicPem.get(), key.get()) != 1) {
    ERR_clear_error();
    throw ToolError("making the key pair failed");
  }

  // The private key's temporary file is mode 0600 from its creation on, and stays so.
  OutputFile privateOut(privatePath);
  privateOut.Write(BioText(privatePem.get()));
  OutputFile publicOut(publicPath);
  publicOut.Write(BioText(publicPem.get()));
  publicOut.SetMode(DefaultFileMode());
  privateOut.CommitNew();
  try {
    publicOut.CommitNew();
  } catch (const ToolError&) {
    ::unlink(privatePath.c_str());  // a private key without its public file is no pair
    throw;
  }
  std::cout << "public key: " << Hex(RawPublicKey(key.get())) << "\n";
  return 0;
}

}  // namespace publish
